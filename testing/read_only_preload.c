/* A fault seam for tests that run the program: loaded with LD_PRELOAD, it
 * refuses, with EACCES as the system gives a user without write access,
 * every change under the directory $FTNMSG_TEST_READ_ONLY, or to the
 * files whose paths start as it does when it ends in '*' (opens for
 * writing or creating, and making, removing, renaming or linking names
 * there), while reads go on. Tests run as root, where a mode of 0444 does
 * not stop a write; this stands for a base the user may read but not
 * write. Tests only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Whether name (relative to dirfd) lies in the read-only directory. */
static int Refused(int dirfd, const char* name) {
  const char* dir = getenv("FTNMSG_TEST_READ_ONLY");
  if (dir == NULL || *dir == '\0' || name == NULL) return 0;
  char full[PATH_MAX * 2];
  if (name[0] == '/') {
    snprintf(full, sizeof full, "%s", name);
  } else {
    char base[PATH_MAX] = "";
    if (dirfd == AT_FDCWD) {
      if (getcwd(base, sizeof base) == NULL) return 0;
    } else {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      const ssize_t n = readlink(link, base, sizeof base - 1);
      if (n <= 0) return 0;
      base[n] = '\0';
    }
    snprintf(full, sizeof full, "%s/%s", base, name);
  }
  size_t n = strlen(dir);
  /* "DIR/name*": every name that starts so (a Squish or JAM base's files). */
  if (dir[n - 1] == '*') return strncmp(full, dir, n - 1) == 0;
  return strncmp(full, dir, n) == 0 && (full[n] == '\0' || full[n] == '/');
}

static int Writes(int flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0 ||
         (flags & O_TMPFILE) == O_TMPFILE;
}

#define NEXT(name, type) ((type)dlsym(RTLD_NEXT, name))

static int Deny(void) {
  errno = EACCES;
  return -1;
}

static int OpenAt(const char* symbol, int dirfd, const char* path, int flags,
                  mode_t mode) {
  if (Writes(flags) && Refused(dirfd, path)) return Deny();
  typedef int (*Fn)(int, const char*, int, ...);
  return NEXT(symbol, Fn)(dirfd, path, flags, mode);
}

static int Open(const char* symbol, const char* path, int flags, mode_t mode) {
  if (Writes(flags) && Refused(AT_FDCWD, path)) return Deny();
  typedef int (*Fn)(const char*, int, ...);
  return NEXT(symbol, Fn)(path, flags, mode);
}

static mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? (mode_t)va_arg(args, int)
             : 0;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Open("open64", path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenAt("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenAt("openat64", dirfd, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int unlink(const char* path) {
  if (Refused(AT_FDCWD, path)) return Deny();
  return NEXT("unlink", int (*)(const char*))(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (Refused(dirfd, path)) return Deny();
  return NEXT("unlinkat", int (*)(int, const char*, int))(dirfd, path, flags);
}

int mkdir(const char* path, mode_t mode) {
  if (Refused(AT_FDCWD, path)) return Deny();
  return NEXT("mkdir", int (*)(const char*, mode_t))(path, mode);
}

int rename(const char* from, const char* to) {
  if (Refused(AT_FDCWD, from) || Refused(AT_FDCWD, to)) return Deny();
  return NEXT("rename", int (*)(const char*, const char*))(from, to);
}

int link(const char* from, const char* to) {
  if (Refused(AT_FDCWD, to)) return Deny();
  return NEXT("link", int (*)(const char*, const char*))(from, to);
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  if (Refused(tofd, to)) return Deny();
  return NEXT("linkat", int (*)(int, const char*, int, const char*, int))(
      fromfd, from, tofd, to, flags);
}

int truncate(const char* path, off_t length) {
  if (Refused(AT_FDCWD, path)) return Deny();
  return NEXT("truncate", int (*)(const char*, off_t))(path, length);
}
