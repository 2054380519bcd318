// A small file system that runs full: a tmpfs of a given size, mounted without privileges in a
// mount namespace of its own (inside a user namespace), which a holder process keeps until the
// object goes (or this process ends). A child process enters it to write there as any program
// would; this process reaches the same files through the holder, also after that child was killed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kltest {

class SmallFileSystem {
 public:
  // A tmpfs of `bytes` (whole pages) over a new folder under TempDir().
  explicit SmallFileSystem(int64_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  // False when the system would not make one (no user namespaces): tests then skip.
  bool Mounted() const { return holder_ > 0; }
  // `name` in the file system as a process that entered it names it.
  std::string Inside(const std::string& name) const { return folder_ + "/" + name; }
  // The same file as this process reaches it.
  std::string Outside(const std::string& name) const;
  // Moves the calling process into the file system's namespaces; only a process of one thread
  // (a forked child) may. False when it could not.
  bool Enter() const;

 private:
  std::string folder_;
  pid_t holder_ = -1;
};

}  // namespace kltest
