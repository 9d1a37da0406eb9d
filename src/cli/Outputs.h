#pragma once

#include <streambuf>
#include <string>
#include <vector>

namespace halvix {

// The files halvix-cli writes (--capture, --out), kept away from the files it
// reads and written only once the run has really begun.

// False, with a sentence in `error`, when `output` may not be written: it is
// one of `inputs` (compared as files, so that a link or a second name of an
// input is caught too), or a folder.
bool CheckOutputIsNoInput(const std::string& option, const std::string& output,
                          const std::vector<std::string>& inputs, std::string& error);

// False, with the system's reason in `reason`, when `output` cannot be
// created or written at all (missing folder, no permission); it is left as it
// is either way.
bool CanCreateOutput(const std::string& output, std::string& reason);

// An output file opened (and emptied) only when the first byte is written to
// it, so that a run that never starts leaves an existing file as it was.
// Every write error is kept: the first one's reason is Error(). Used through
// a std::ostream from one thread at a time.
class OutputFile : public std::streambuf {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens (and empties) the file now, as the first byte written would: for
  // an output that is complete with no byte in it. False when it failed.
  bool Open();
  // Writes what is pending and closes the file. False when any write, or the
  // close, failed.
  bool Close();
  // Empty while every write succeeded.
  const std::string& Error() const { return m_error; }
  const std::string& Path() const { return m_path; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  bool Flush();
  void Fail(int code);

  std::string m_path;
  std::string m_pending;
  int m_fd = -1;
  bool m_opened = false;
  std::string m_error;
};

}  // namespace halvix
