// read_frame_list, free_frame_list: the frames named in a list file.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "env/tembrix.h"
#include "numkit/core/arrays.h"
#include "programs/combine/combine.h"
#include "programs/common/run.h"

namespace {

// The whole file as a terminated text in a block of the environment's
// memory; *length receives its length.
char *read_list_file(const char *list, long *length) {
  std::FILE *f = std::fopen(list, "rb");
  if (f == nullptr) refuse_input(list, "cannot read the list: %s", std::strerror(errno));
  long size = 0;
  long room = 4096;
  char *text = static_cast<char *>(osmmget(static_cast<std::size_t>(room) + 1));
  for (;;) {
    size += static_cast<long>(std::fread(text + size, 1, static_cast<std::size_t>(room - size), f));
    if (size < room) break;
    char *larger = static_cast<char *>(osmmget(static_cast<std::size_t>(2 * room) + 1));
    std::memcpy(larger, text, static_cast<std::size_t>(size));
    osmmfree(text);
    text = larger;
    room *= 2;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) refuse_input(list, "cannot read the list");
  if (std::memchr(text, '\0', static_cast<std::size_t>(size)) != nullptr)
    refuse_input(list, "holds a NUL byte: not a list of frame names");
  text[size] = '\0';
  *length = size;
  return text;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Cuts the text into lines in place; returns the name of line start (its
// blanks removed), or null for a line without one.
char *name_of_line(char *start) {
  char *end = start + std::strlen(start);
  while (start < end && is_blank(*start)) ++start;
  while (end > start && is_blank(end[-1])) *--end = '\0';
  if (start == end || *start == '#') return nullptr;
  return start;
}

// The folder part of list with its '/', or "" for a list in the working
// folder.
int folder_length(const char *list) {
  const char *slash = std::strrchr(list, '/');
  return slash == nullptr ? 0 : static_cast<int>(slash - list) + 1;
}

char *resolved_file(const char *list, const char *name) {
  const int folder = name[0] == '/' ? 0 : folder_length(list);
  const std::size_t length = std::strlen(name);
  char *file = static_cast<char *>(osmmget(static_cast<std::size_t>(folder) + length + 1));
  std::memcpy(file, list, static_cast<std::size_t>(folder));
  std::memcpy(file + folder, name, length + 1);
  return file;
}

}  // namespace

void read_frame_list(const char *list, FrameList *frames) {
  long length;
  char *text = read_list_file(list, &length);
  int lines = 1;
  for (long i = 0; i < length; ++i) lines += text[i] == '\n';

  char **names = static_cast<char **>(osmmget(sizeof(char *) * static_cast<std::size_t>(lines + 1)));
  int *line_of = ivector(1, lines);
  int count = 0;
  char *start = text;
  for (int line = 1; line <= lines; ++line) {
    char *newline = std::strchr(start, '\n');
    if (newline != nullptr) *newline = '\0';
    char *name = name_of_line(start);
    if (name != nullptr) {
      names[++count] = name;
      line_of[count] = line;
    }
    if (newline != nullptr) start = newline + 1;
  }
  if (count < 2)
    refuse_input(list, "%d frame %s listed; a combination needs at least 2", count,
                 count == 1 ? "name" : "names");

  char **files = static_cast<char **>(osmmget(sizeof(char *) * static_cast<std::size_t>(count + 1)));
  for (int k = 1; k <= count; ++k) files[k] = resolved_file(list, names[k]);
  // A frame counted twice would weigh twice in every pixel.
  for (int k = 2; k <= count; ++k)
    for (int j = 1; j < k; ++j)
      if (tembrix_same_file(files[j], files[k]))
        refuse_input(list, "lines %d and %d name one frame (%s, %s)", line_of[j], line_of[k], names[j], names[k]);

  frames->count = count;
  frames->names = names;
  frames->files = files;
  frames->lines = line_of;
  frames->text = text;
}

void free_frame_list(FrameList *frames) {
  for (int k = 1; k <= frames->count; ++k) osmmfree(frames->files[k]);
  osmmfree(frames->files);
  osmmfree(frames->names);
  osmmfree(frames->text);
  free_ivector(frames->lines, 1, frames->count);
  frames->count = 0;
}
