/*
 * Keeps output files apart from the files a run reads, and buffers what is written to them.
 * CheckOutputIsNoInput and CanCreateOutput judge a name without opening it for writing. OutputFile
 * then gathers bytes in m_pending until Flush, which opens the file at need. Its first error stays
 * in m_error and decides the result of each later Flush and Close.
 */
#include "cli/Outputs.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "cli/System.h"
#include "ports/PathText.h"

namespace halvix {

namespace {

std::string Reason(int code) {
  return std::generic_category().message(code);
}

namespace fs = std::filesystem;

// "out.bin" has no parent part and gives ".", while "logs/out.bin" gives "logs".
std::string FolderOfOutput(const std::string& path) {
  const fs::path folder = PathFromUtf8(path).parent_path();
  return folder.empty() ? "." : Utf8FromPath(folder);
}

}  // namespace

bool CheckOutputIsNoInput(const std::string& option, const std::string& output,
                          const std::vector<std::string>& inputs, std::string& error) {
  std::error_code failed;
  const fs::file_status out = fs::status(PathFromUtf8(output), failed);
  if (failed || !fs::exists(out)) return true;  // a new file is no input
  if (fs::is_directory(out)) {
    error = option + " " + output + " is a folder";
    return false;
  }
  // Empty names stand for options not given. An input that cannot be compared, such as a missing
  // one, is passed over.
  for (const std::string& input : inputs) {
    // Compared as the same file on the same device, whatever its names.
    if (input.empty() || !fs::equivalent(PathFromUtf8(input), PathFromUtf8(output), failed) ||
        failed)
      continue;
    error = option;
    error += " " + output;
    error += input == output ? " would overwrite a file this run reads"
                             : " is another name of " + input + ", which this run reads";
    error += ": choose another file";
    return false;
  }
  return true;
}

bool CanCreateOutput(const std::string& output, std::string& reason) {
  std::error_code failed;
  const bool exists = fs::exists(PathFromUtf8(output), failed);
  // A new file depends on its folder's permissions, an existing one on its own.
  if (sys::CanWrite(exists ? output : FolderOfOutput(output), !exists)) return true;
  reason = Reason(errno);
  return false;
}

OutputFile::OutputFile(std::string path) : m_path(std::move(path)) {}

OutputFile::~OutputFile() {
  Close();
}

void OutputFile::Fail(int code) {
  if (m_error.empty()) m_error = Reason(code);
}

bool OutputFile::Open() {
  if (!m_opened) {
    // Set before the attempt, so a failed open is not tried again.
    m_opened = true;
    m_fd = sys::OpenOutput(m_path, false);
    if (m_fd < 0) Fail(errno);
  }
  return m_error.empty();
}

bool OutputFile::Flush() {
  if (m_pending.empty()) return m_error.empty();
  if (!m_error.empty()) {
    // After an error the bytes are dropped, so that m_pending cannot grow for the rest of the run.
    m_pending.clear();
    return false;
  }
  Open();
  std::size_t done = 0;
  while (m_fd >= 0 && done < m_pending.size()) {
    // A short write goes on where it stopped: 4 of 10 bytes taken leaves 6 from offset 4.
    const long n = sys::WriteSome(m_fd, m_pending.data() + done, m_pending.size() - done);
    if (n <= 0) {
      Fail(n < 0 ? errno : EIO);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  m_pending.clear();
  return m_error.empty();
}

OutputFile::int_type OutputFile::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  m_pending += traits_type::to_char_type(ch);
  return ch;
}

std::streamsize OutputFile::xsputn(const char* data, std::streamsize count) {
  m_pending.append(data, static_cast<std::size_t>(count));
  return count;
}

int OutputFile::sync() {
  // The -1 makes a flush of the std::ostream set its badbit.
  return Flush() ? 0 : -1;
}

bool OutputFile::Close() {
  Flush();
  if (m_fd >= 0) {
    // The file system may report a failed write only now.
    if (!sys::Close(m_fd)) Fail(errno);
    m_fd = -1;
  }
  return m_error.empty();
}

}  // namespace halvix
