#include "cli/Outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace halvix {

namespace {

std::string Reason(int code) {
  return std::generic_category().message(code);
}

std::string FolderOfOutput(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool CheckOutputIsNoInput(const std::string& option, const std::string& output,
                          const std::vector<std::string>& inputs, std::string& error) {
  struct stat out {};
  if (::stat(output.c_str(), &out) != 0) return true;  // a new file is no input
  if (S_ISDIR(out.st_mode)) {
    error = option + " " + output + " is a folder";
    return false;
  }
  for (const std::string& input : inputs) {
    struct stat in {};
    if (input.empty() || ::stat(input.c_str(), &in) != 0) continue;
    if (in.st_dev != out.st_dev || in.st_ino != out.st_ino) continue;
    error = option + " " + output +
            (input == output ? " would overwrite a file this run reads"
                             : " is another name of " + input + ", which this run reads") +
            ": choose another file";
    return false;
  }
  return true;
}

bool CanCreateOutput(const std::string& output, std::string& reason) {
  struct stat existing {};
  const bool exists = ::stat(output.c_str(), &existing) == 0;
  const std::string target = exists ? output : FolderOfOutput(output);
  if (::access(target.c_str(), exists ? W_OK : W_OK | X_OK) == 0) return true;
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

bool OutputFile::Flush() {
  if (m_pending.empty()) return m_error.empty();
  if (!m_error.empty()) {
    m_pending.clear();
    return false;
  }
  if (!m_opened) {
    m_opened = true;
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) Fail(errno);
  }
  std::size_t done = 0;
  while (m_fd >= 0 && done < m_pending.size()) {
    const ssize_t n = ::write(m_fd, m_pending.data() + done, m_pending.size() - done);
    if (n < 0 && errno == EINTR) continue;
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
  return Flush() ? 0 : -1;
}

bool OutputFile::Close() {
  Flush();
  if (m_fd >= 0) {
    // The file system may report a failed write only now.
    if (::close(m_fd) != 0) Fail(errno);
    m_fd = -1;
  }
  return m_error.empty();
}

}  // namespace halvix
