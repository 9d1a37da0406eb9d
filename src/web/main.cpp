// The page's program: the window's logic on the page's one thread, wired to
// WebHID or to a simulated board in the page. The page's script calls these
// entries; nothing here decides what the tool does.
#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/web/WebAsync.h"
#include "platform/web/WebDialogHost.h"
#include "platform/web/WebHidPort.h"
#include "platform/web/YieldingHidPort.h"
#include "ports/Pause.h"
#include "settings/ProfileFile.h"
#include "sim/SimHidPort.h"
#include "sim/SimJudge.h"
#include "sim/SimOptions.h"
#include "sim/SimWatcher.h"
#include "texts/JsonText.h"
#include "ui/ControlIds.h"
#include "ui/DialogTemplate.h"
#include "ui/HalvixDlg.h"

// clang-format off
EM_JS(void, halvix_loop_schedule_pass, (int ms), { Module.halvixLoop.schedulePass(ms); });
// clang-format on

namespace halvix {
namespace {

// The page's files, in the module's own memory file system: the program's
// folder (so config.ini is "beside the program"), and the files the
// operator hands the page.
const std::filesystem::path kProgram = "/halvix/halvix";
const std::filesystem::path kConfig = "/halvix/config.ini";
const std::filesystem::path kSimTable = "/halvix/simulated-board.ini";
const std::filesystem::path kBuiltInConfig = "/halvix/builtin/config.ini";
const char* const kSample = "/halvix/builtin/blinky.bin";

struct Page {
  WebDialogHost host;
  WebTraceSink trace;
  std::unique_ptr<SimHidPort> sim;
  std::unique_ptr<YieldingHidPort> simPort;
  std::unique_ptr<SimWatcher> simWatcher;
  WebHidPort webHid;
  WebHidWatcher webHidWatcher;
  std::unique_ptr<CHalvixDlg> dlg;
  std::string returned;  // the text of the last entry that returns one
};

Page* g_page = nullptr;

bool WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* Returned(std::string text) {
  g_page->returned = std::move(text);
  return g_page->returned.c_str();
}

const char* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::DefaultButton:
      return "default-button";
    case ControlKind::Button:
      return "button";
    case ControlKind::Progress:
      return "progress";
    case ControlKind::GroupBox:
      return "group";
    case ControlKind::EditReadOnly:
      return "edit";
    case ControlKind::Static:
      return "static";
    case ControlKind::CheckBox:
      return "check";
  }
  return "static";
}

}  // namespace
}  // namespace halvix

using namespace halvix;

extern "C" {

// The dialog template as JSON: the page lays itself out from it.
EMSCRIPTEN_KEEPALIVE const char* halvix_template() {
  static std::string json;
  if (!json.empty()) return json.c_str();
  const DialogTemplate& dialog = MainDialogTemplate();
  char head[160];
  std::snprintf(head, sizeof head, "{\"id\":%d,\"width\":%d,\"height\":%d,\"fontPoints\":%d,",
                dialog.id, dialog.width, dialog.height, dialog.fontPoints);
  json = head;
  json += "\"caption\":";
  json += JsonString(dialog.caption);
  json += ",\"font\":";
  json += JsonString(dialog.fontFace);
  json += ",\"controls\":[";
  bool first = true;
  for (const ControlTemplate& control : dialog.controls) {
    char fields[200];
    std::snprintf(fields, sizeof fields,
                  "%s{\"id\":%d,\"kind\":\"%s\",\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d,"
                  "\"border\":%s,\"clientEdge\":%s,\"statusFont\":%s,\"text\":",
                  first ? "" : ",", control.id, KindName(control.kind), control.x, control.y,
                  control.width, control.height, control.Has(kBorder) ? "true" : "false",
                  control.Has(kClientEdge) ? "true" : "false",
                  control.Has(kStatusFont) ? "true" : "false");
    json += fields;
    json += JsonString(control.text);
    json += '}';
    first = false;
  }
  json += "]}";
  return json.c_str();
}

EMSCRIPTEN_KEEPALIVE unsigned halvix_vendor_id() {
  return HALVIX_VENDOR_ID;
}
EMSCRIPTEN_KEEPALIVE unsigned halvix_product_id() {
  return HALVIX_PRODUCT_ID;
}
EMSCRIPTEN_KEEPALIVE int halvix_webhid_available() {
  return WebHidPort::Available() ? 1 : 0;
}

// Opens the window. `simOptions`: null for WebHID, else the simulated
// board's options ("" for the defaults). `configText`: the text of the
// config.ini the operator chose, or null for the built-in one. Returns an
// empty text, or why the page could not start.
EMSCRIPTEN_KEEPALIVE const char* halvix_open(const char* simOptions, const char* configText) {
  if (g_page != nullptr) return "";
  // Before anything waits: every wait of the core and the board hands the
  // page's one thread back to the browser.
  InstallPause(&web::PauseOnPage);
  g_page = new Page;
  Page& page = *g_page;
  std::error_code error;
  std::filesystem::create_directories(kConfig.parent_path(), error);
  const std::string config =
      configText != nullptr ? std::string(configText) : ReadFile(kBuiltInConfig);
  if (!WriteFile(kConfig, config)) return Returned("config.ini could not be written");

  HidPort* port = &page.webHid;
  DeviceWatcher* watcher = &page.webHidWatcher;
  settings::ConfigFiles files = settings::OneConfigFile(kConfig);
  if (simOptions != nullptr) {
    SimOptions options;
    std::string why;
    if (!ParseSimOptions(simOptions, options, why)) return Returned(why);
    page.sim = std::make_unique<SimHidPort>(options);
    page.simPort = std::make_unique<YieldingHidPort>(*page.sim);
    page.simWatcher = std::make_unique<SimWatcher>(*page.sim, page.host);
    port = page.simPort.get();
    watcher = page.simWatcher.get();
    // As the demo: the simulated chip's own table decides its entry, and
    // the sample program is the image until the operator picks one.
    WriteFile(kSimTable, SimDeviceTable(options));
    files.shared = kSimTable;
    if (profile::GetString(kConfig, "PATH", "APROM").empty())
      profile::WriteString(kConfig, "PATH", "APROM", kSample);
  }
  page.dlg = std::make_unique<CHalvixDlg>(page.host, *port, page.trace);
  page.host.SetDialog(page.dlg.get());
  page.dlg->SetConfigFiles(files);
  page.dlg->RunWorkerOnHost([](int ms) { halvix_loop_schedule_pass(ms); });
  page.dlg->OnInitDialog(kProgram);
  page.dlg->OnFirstShow(watcher);
  return "";
}

// A worker pass, when the page's loop runs it.
EMSCRIPTEN_KEEPALIVE void halvix_pass() {
  if (g_page == nullptr || !g_page->dlg) return;
  web::WorkerPassScope pass;
  g_page->dlg->RunWorkerPass();
}

// What was posted to the UI thread.
EMSCRIPTEN_KEEPALIVE int halvix_run_posted() {
  return g_page == nullptr ? 0 : g_page->host.RunPosted();
}

// A button or the check box pressed; `checked` is the check box's new state.
EMSCRIPTEN_KEEPALIVE void halvix_click(int id, int checked) {
  if (g_page == nullptr || !g_page->dlg) return;
  if (id == ctl::SaveCheck) g_page->host.NoteClickedCheck(id, checked != 0);
  g_page->dlg->OnButtonClicked(id);
}

// Open File with the file the page's picker (or a drop) put at `path`.
EMSCRIPTEN_KEEPALIVE void halvix_open_file(const char* path) {
  if (g_page == nullptr || !g_page->dlg) return;
  g_page->host.SetFileDialogAnswer(std::string(path));
  g_page->dlg->OnButtonClicked(ctl::OpenFile);
  g_page->host.SetFileDialogAnswer(std::nullopt);
}

// navigator.hid's connect (1) and disconnect (0) events.
EMSCRIPTEN_KEEPALIVE void halvix_device_event(int arrival, const char* path) {
  if (g_page == nullptr) return;
  g_page->webHidWatcher.Deliver(
      arrival != 0 ? DeviceWatcher::Event::Arrival : DeviceWatcher::Event::Removal, path);
}

// The page was focused again (image files are compared then).
EMSCRIPTEN_KEEPALIVE void halvix_activate() {
  if (g_page != nullptr && g_page->dlg) g_page->dlg->OnActivate(Activation::Active);
}

// The window's state as JSON, for the page and its tests.
EMSCRIPTEN_KEEPALIVE const char* halvix_state() {
  if (g_page == nullptr || !g_page->dlg) return "{}";
  const CHalvixDlg::Snapshot s = g_page->dlg->State();
  char text[400];
  std::snprintf(text, sizeof text,
                "{\"connected\":%s,\"busy\":%s,\"linkOpen\":%s,\"deviceId\":%u,\"apromSize\":%u,"
                "\"imageBytes\":%u,\"imageChecksum\":%u,\"statusColour\":%d,\"resultColour\":%d,"
                "\"apromTooBig\":%d,\"postSerial\":%llu,\"endedSerial\":%llu,\"searches\":%llu,",
                s.connected ? "true" : "false", s.busy ? "true" : "false",
                s.linkOpen ? "true" : "false", s.deviceId, s.apromSize, s.images.aprom.size,
                s.images.aprom.checksum, s.statusColour, s.resultColour, s.apromTooBig,
                static_cast<unsigned long long>(s.postSerial),
                static_cast<unsigned long long>(s.endedSerial),
                static_cast<unsigned long long>(s.searchesEnded));
  std::string json = text;
  json += "\"apromPath\":";
  json += JsonString(s.apromPath);
  json += ",\"devicePath\":";
  json += JsonString(s.devicePath);
  json += '}';
  return Returned(json);
}

// ---- the simulated board in the page (the demo's panel)

EMSCRIPTEN_KEEPALIVE void halvix_sim_plug(int in) {
  if (g_page == nullptr || !g_page->sim) return;
  if (in != 0)
    g_page->sim->Plug();
  else
    g_page->sim->Unplug();
}

// Arms faults for the requests from now on ("short@7;stall@20"); returns
// an empty text, or why the faults were refused.
EMSCRIPTEN_KEEPALIVE const char* halvix_sim_arm(const char* faults) {
  if (g_page == nullptr || !g_page->sim) return "no simulated board";
  SimOptions options;
  std::string why;
  if (!ParseSimOptions(std::string("fault=") + faults, options, why)) return Returned(why);
  g_page->sim->ArmFaults(options.faults);
  return "";
}

EMSCRIPTEN_KEEPALIVE void halvix_sim_reset_on_disconnect(int ms) {
  if (g_page != nullptr && g_page->sim) g_page->sim->SetResetOnDisconnect(ms);
}

// The board's side as JSON: plugged in, what it stored, its requests, every
// protocol violation its judge found, whether its flash holds the image the
// window has loaded, and whether a write hangs in it now.
EMSCRIPTEN_KEEPALIVE const char* halvix_sim_state() {
  if (g_page == nullptr || !g_page->sim || !g_page->dlg) return "{}";
  SimHidPort& sim = *g_page->sim;
  const CHalvixDlg::Snapshot s = g_page->dlg->State();
  const std::vector<std::uint8_t> image =
      g_page->dlg->ImageBytes(Region::Aprom, s.images.aprom.size);
  const std::vector<std::uint8_t> flash = sim.Flash();
  const bool holds = !image.empty() && flash.size() >= image.size() &&
                     std::equal(image.begin(), image.end(), flash.begin());
  char text[200];
  std::snprintf(text, sizeof text,
                "{\"plugged\":%s,\"storedSize\":%u,\"checksumStored\":%s,\"requests\":%u,"
                "\"disconnects\":%u,\"holdsImage\":%s,\"hanging\":%s,\"violations\":[",
                sim.Plugged() ? "true" : "false", sim.StoredSize(),
                sim.ChecksumStored() ? "true" : "false", sim.Requests(), sim.Disconnects(),
                holds ? "true" : "false", sim.WriteHanging() ? "true" : "false");
  std::string json = text;
  bool first = true;
  for (const SimViolation& violation : sim.Violations()) {
    if (!first) json += ',';
    json += JsonString(DescribeViolation(violation));
    first = false;
  }
  json += "]}";
  return Returned(json);
}

// The fault kinds the board offers, comma-separated, in the help's order.
EMSCRIPTEN_KEEPALIVE const char* halvix_sim_fault_kinds() {
  static std::string kinds;
  if (kinds.empty())
    for (SimFault::Kind kind : FaultKinds()) {
      if (!kinds.empty()) kinds += ',';
      kinds += FaultKindName(kind);
    }
  return kinds.c_str();
}

}  // extern "C"
