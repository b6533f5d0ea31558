// Gzip-compressed inputs, inflated by the layer within a bound.
//
// Notes:
// 1. CFITSIO would inflate a compressed file into memory whole before
//    anything could look at its size: a few megabytes of gzip can stand
//    for many gigabytes.  Here the file is inflated twice: first only
//    counted, stopping as soon as the count passes the bound, then into a
//    block of exactly that size.  A refused file costs no memory, and the
//    checks of fits_checks.cpp then apply to the inflated bytes as to any
//    file.
// 2. The bound, kMaxInflatedBytes (1 GiB), is far above the frames and
//    tables of the suite; a larger input must be decompressed first (gunzip),
//    and is then read in parts, as every uncompressed file is.
// 3. Concatenated gzip members inflate one after the other, as gunzip
//    does.  Bytes after the last member that start no member are refused.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "env/fits.h"
#include "env/internal.h"

namespace tembrix_env {

const long long kMaxInflatedBytes = 1LL << 30;

namespace {

long long inflate_limit_now = kMaxInflatedBytes;

class File {
 public:
  explicit File(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {}
  ~File() {
    if (f_ != nullptr) std::fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  std::FILE* get() const { return f_; }

 private:
  std::FILE* f_;
};

class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& stream() { return z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

// Inflates the file once.  Each piece of output is handed to sink(bytes,
// count), which answers false to stop.  Returns the bytes inflated; fatal,
// naming shown, when the file is not whole gzip.
template <typename Sink>
long long inflate_file(const std::string& path, const std::string& shown, Sink sink) {
  File file(path);
  if (file.get() == nullptr) fail(shown, "cannot open: " + errno_text());
  Inflater inflater;
  if (!inflater.ok()) fail(shown, "cannot inflate: zlib cannot start");
  z_stream& z = inflater.stream();
  std::vector<unsigned char> in(1 << 16), out(1 << 16);
  long long total = 0;
  bool member_ended = false, input_ended = false;
  while (true) {
    if (z.avail_in == 0 && !input_ended) {
      std::size_t n = std::fread(in.data(), 1, in.size(), file.get());
      if (std::ferror(file.get())) fail(shown, "cannot read: " + errno_text());
      input_ended = n == 0;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
    }
    if (z.avail_in == 0 && input_ended) {
      if (!member_ended) fail(shown, "truncated: the gzip data end before their end mark");
      return total;
    }
    if (member_ended) {
      // Another member follows.
      if (inflateReset(&z) != Z_OK) fail(shown, "cannot inflate: zlib cannot go on");
      member_ended = false;
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      fail(shown, std::string("damaged gzip data: ") + (z.msg != nullptr ? z.msg : "inflate failed"));
    long long n = static_cast<long long>(out.size() - z.avail_out);
    if (rc == Z_BUF_ERROR && n == 0 && z.avail_in > 0) fail(shown, "damaged gzip data: inflate makes no progress");
    total += n;
    if (n > 0 && !sink(out.data(), n)) return total;
    member_ended = rc == Z_STREAM_END;
  }
}

}  // namespace

void set_inflate_limit(long long bytes) { inflate_limit_now = bytes > 0 ? bytes : kMaxInflatedBytes; }

bool is_gzip(const std::string& path) {
  unsigned char start[2] = {0, 0};
  File file(path);
  return file.get() != nullptr && std::fread(start, 1, 2, file.get()) == 2 && start[0] == 0x1f &&
         start[1] == 0x8b;
}

std::vector<char> inflate_bounded(const std::string& path, const std::string& shown) {
  const long long limit = inflate_limit_now;
  long long counted = 0;
  long long size = inflate_file(path, shown, [&](const unsigned char*, long long n) {
    counted += n;
    return counted <= limit;
  });
  if (size > limit)
    fail(shown, "a gzip-compressed file may inflate to at most " + std::to_string(limit) +
                    " bytes; this one inflates to more: decompress it first");
  std::vector<char> bytes(static_cast<std::size_t>(size));
  std::size_t at = 0;
  inflate_file(path, shown, [&](const unsigned char* data, long long n) {
    // The file may have grown since it was counted: keep to the count.
    std::size_t take = std::min(static_cast<std::size_t>(n), bytes.size() - at);
    std::memcpy(bytes.data() + at, data, take);
    at += take;
    return at < bytes.size();
  });
  if (at != bytes.size()) fail(shown, "the file changed while it was read");
  return bytes;
}

}  // namespace tembrix_env
