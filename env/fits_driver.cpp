// The layer's CFITSIO driver for the files it writes: plain system calls,
// every write, truncation and close checked, and the first failure kept.
//
// Notes:
// 1. CFITSIO's disk driver writes through stdio and ignores the outcome of
//    its flush; glibc drops the buffer of a failed flush, so the close then
//    succeeds and a file short of its last block passes for complete.  Here
//    every write reaches the file through pwrite, repeated until every byte
//    is written, and a failure is kept in the file's slot whether or not
//    CFITSIO passes it on.  FitsHandle::close asks the slot after CFITSIO's
//    close.
// 2. After the first failure every later write fails too: nothing more
//    lands in a file already given up.
// 3. CFITSIO opens a file of this driver by a URL that holds only the slot
//    number ("tembrix-written://N"), so that no part of the real name is
//    taken for CFITSIO's extended syntax; the slot holds the path.
// 4. Creating takes over an existing file (a reserved temporary, which its
//    owner keeps locked) and truncates it, keeping its inode.
// 5. Only the main thread writes files; the slots are not guarded.
// 6. Writes that continue one another are gathered into up to kGather
//    bytes before they go out (CFITSIO writes a block of 2880 bytes at a
//    time): fewer system calls than stdio makes.  Anything else -- a write
//    elsewhere, a read, a truncation, a size asked, the close -- sends the
//    gathered bytes first, and a failure then is kept as any other.
#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "env/fits.h"
#include "env/internal.h"

// From CFITSIO's internal header fitsio2.h, which declares them without C
// linkage for C++.
extern "C" int fits_init_cfitsio(void);
extern "C" int fits_register_driver(char* prefix, int (*init)(void), int (*shutdown)(void),
                                    int (*setoptions)(int), int (*getoptions)(int*), int (*getversion)(int*),
                                    int (*checkfile)(char*, char*, char*), int (*open)(char*, int, int*),
                                    int (*create)(char*, int*), int (*truncate)(int, LONGLONG),
                                    int (*close)(int), int (*remove)(char*), int (*size)(int, LONGLONG*),
                                    int (*flush)(int), int (*seek)(int, LONGLONG),
                                    int (*read)(int, void*, long), int (*write)(int, void*, long));

namespace tembrix_env {
namespace {

const char kPrefix[] = "tembrix-written://";
const std::size_t kGather = 1 << 16;

struct Slot {
  bool used = false;
  std::string path;
  int fd = -1;
  long long position = 0;
  int error = 0;  // errno of the first failure
  std::vector<char> gathered;  // bytes to go out at gathered_at
  long long gathered_at = 0;
};

std::vector<Slot>& slots() {
  static auto* list = new std::vector<Slot>();
  return *list;
}

Slot* slot_of(int handle) {
  auto& list = slots();
  return handle >= 0 && handle < static_cast<int>(list.size()) && list[handle].used ? &list[handle] : nullptr;
}

// The slot named by CFITSIO's file name (the URL without its prefix).
int slot_named(const char* name) {
  char* end = nullptr;
  long n = std::strtol(name, &end, 10);
  return end != name && *end == '\0' && slot_of(static_cast<int>(n)) != nullptr ? static_cast<int>(n) : -1;
}

int unreported_failure = 0;  // errno of the last failure, until take_write_failure

int failed(Slot& s, int status) {
  if (s.error == 0) s.error = errno != 0 ? errno : EIO;
  unreported_failure = s.error;
  return status;
}

// Writes bytes at offset, all of them; false (errno set) on failure.
bool write_at(int fd, const char* bytes, std::size_t count, long long offset) {
  std::size_t done = 0;
  while (done < count) {
    errno = 0;
    ssize_t n = pwrite(fd, bytes + done, count - done, offset + static_cast<long long>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (errno == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Sends the gathered bytes; false after a failure, now or before.
bool send_gathered(Slot& s) {
  if (!s.gathered.empty() && s.error == 0 &&
      !write_at(s.fd, s.gathered.data(), s.gathered.size(), s.gathered_at))
    failed(s, WRITE_ERROR);
  s.gathered.clear();
  return s.error == 0;
}

int no_op() { return 0; }
int no_options(int) { return 0; }
int get_options(int* options) {
  *options = 0;
  return 0;
}
int get_version(int* version) {
  *version = 1;
  return 0;
}

int open_file(char* name, int rwmode, int* handle) {
  int n = slot_named(name);
  if (n < 0) return FILE_NOT_OPENED;
  Slot& s = slots()[n];
  s.fd = open(s.path.c_str(), (rwmode == READWRITE ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (s.fd < 0) return failed(s, FILE_NOT_OPENED);
  s.position = 0;
  *handle = n;
  return 0;
}

int create_file(char* name, int* handle) {
  int n = slot_named(name);
  if (n < 0) return FILE_NOT_CREATED;
  Slot& s = slots()[n];
  s.fd = open(s.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (s.fd < 0) return failed(s, FILE_NOT_CREATED);
  s.position = 0;
  *handle = n;
  return 0;
}

int truncate_file(int handle, LONGLONG size) {
  Slot* s = slot_of(handle);
  if (s == nullptr || !send_gathered(*s)) return WRITE_ERROR;
  if (ftruncate(s->fd, size) != 0) return failed(*s, WRITE_ERROR);
  return 0;
}

int close_file(int handle) {
  Slot* s = slot_of(handle);
  if (s == nullptr || s->fd < 0) return FILE_NOT_CLOSED;
  send_gathered(*s);
  int fd = s->fd;
  s->fd = -1;
  // A close can be where a deferred write error shows (network file systems).
  if (close(fd) != 0) return failed(*s, FILE_NOT_CLOSED);
  return s->error != 0 ? FILE_NOT_CLOSED : 0;
}

int remove_file(char* name) {
  int n = slot_named(name);
  return n >= 0 && unlink(slots()[n].path.c_str()) == 0 ? 0 : FILE_NOT_OPENED;
}

int file_size(int handle, LONGLONG* size) {
  Slot* s = slot_of(handle);
  struct stat st;
  if (s == nullptr || !send_gathered(*s) || fstat(s->fd, &st) != 0) return READ_ERROR;
  *size = st.st_size;
  return 0;
}

// A file that failed says so again (CFITSIO does not look).
int flush_file(int handle) {
  Slot* s = slot_of(handle);
  return s == nullptr || !send_gathered(*s) ? WRITE_ERROR : 0;
}

int seek_file(int handle, LONGLONG offset) {
  Slot* s = slot_of(handle);
  if (s == nullptr) return SEEK_ERROR;
  s->position = offset;
  return 0;
}

int read_file(int handle, void* buffer, long nbytes) {
  Slot* s = slot_of(handle);
  if (s == nullptr || !send_gathered(*s)) return READ_ERROR;
  char* to = static_cast<char*>(buffer);
  long done = 0;
  while (done < nbytes) {
    ssize_t n = pread(s->fd, to + done, static_cast<std::size_t>(nbytes - done), s->position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? END_OF_FILE : READ_ERROR;
    done += n;
  }
  s->position += nbytes;
  return 0;
}

int write_file(int handle, void* buffer, long nbytes) {
  Slot* s = slot_of(handle);
  if (s == nullptr || s->error != 0) return WRITE_ERROR;
  const char* bytes = static_cast<const char*>(buffer);
  const std::size_t count = static_cast<std::size_t>(nbytes);
  bool continues = s->position == s->gathered_at + static_cast<long long>(s->gathered.size());
  if (!continues || s->gathered.size() + count > kGather) {
    if (!send_gathered(*s)) return WRITE_ERROR;
  }
  if (s->gathered.empty()) s->gathered_at = s->position;
  if (count >= kGather) {
    if (!write_at(s->fd, bytes, count, s->position)) return failed(*s, WRITE_ERROR);
  } else {
    s->gathered.insert(s->gathered.end(), bytes, bytes + count);
  }
  s->position += nbytes;
  return 0;
}

void register_once() {
  static bool registered = false;
  if (registered) return;
  // CFITSIO registers its own drivers when first used; a driver registered
  // before that is kept, but the order is made plain here.
  fits_init_cfitsio();
  int status = fits_register_driver(const_cast<char*>(kPrefix), no_op, no_op, no_options, get_options,
                                    get_version, nullptr, open_file, create_file, truncate_file, close_file,
                                    remove_file, file_size, flush_file, seek_file, read_file, write_file);
  if (status != 0) fail("CFITSIO", "cannot register the layer's file driver (status " + std::to_string(status) + ")");
  registered = true;
}

}  // namespace

int checked_slot(const std::string& path) {
  register_once();
  auto& list = slots();
  std::size_t n = 0;
  while (n < list.size() && list[n].used) ++n;
  if (n == list.size()) list.emplace_back();
  list[n] = Slot{true, path, -1, 0, 0, {}, 0};
  return static_cast<int>(n);
}

int take_write_failure() {
  int e = unreported_failure;
  unreported_failure = 0;
  return e;
}

std::string checked_slot_name(int slot) { return kPrefix + std::to_string(slot); }

int checked_slot_error(int slot) {
  Slot* s = slot_of(slot);
  return s != nullptr ? s->error : 0;
}

void release_checked_slot(int slot) {
  Slot* s = slot_of(slot);
  if (s == nullptr) return;
  if (s->fd >= 0) close(s->fd);
  *s = Slot{};
}

}  // namespace tembrix_env
