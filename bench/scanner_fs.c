// A stand-in for a real-time scanner: a FUSE passthrough to a backing folder that sleeps a set
// time in the flush (the close) of every file handle opened for writing, as a scanner that
// examines each written file when its handle is closed.
//   scanner-fs --backing=DIR [--delay-us=N] MOUNTPOINT [FUSE options]
// N defaults to 2000 (2 ms). The mount runs fuse_main's multi-threaded loop (no -s), so that
// the closes of several writer threads sleep side by side; libfuse serves at most 10 requests at
// once unless given -o max_threads=N, which the benchmark sets well above the closes in flight.
//
// close(2) waits for FLUSH, not for RELEASE, so the delay belongs in flush. Flush carries no
// open flags: the handle's low bit records at open/create whether it was opened for writing.
// Under Wine each CloseHandle of a file closes two descriptors, the process's and the
// wineserver's; the wineserver is single-threaded and a sleep there would stall every process,
// so flushes whose caller's name starts with "wineserver" are never delayed.
//
// Controlled at run time through extended attributes of the mount's root:
//   user.scanner.delay_us   read or set the delay in microseconds (0: none)
//   user.scanner.delayed    read the count of delayed flushes; setting it (any value) resets it
//                           and the next two
//   user.scanner.slept_us   read the time those flushes slept, measured (a sleep overshoots)
//   user.scanner.peak       read the most delayed flushes asleep at once
//   user.scanner.asleep     read the delayed flushes asleep now
// Every other call goes through to the backing folder unchanged.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#define DELAY_NAME "user.scanner.delay_us"
#define COUNT_NAME "user.scanner.delayed"
#define SLEPT_NAME "user.scanner.slept_us"
#define PEAK_NAME "user.scanner.peak"
#define ASLEEP_NAME "user.scanner.asleep"

static struct {
    char* backing;
    unsigned delay_us;
} options = {NULL, 2000};

static int backing_fd = -1;
static atomic_uint delay_us;
static atomic_ulong delayed;
static atomic_ulong slept_us;
static atomic_uint asleep;
static atomic_uint peak_asleep;

static const struct fuse_opt option_spec[] = {
    {"--backing=%s", offsetof(__typeof__(options), backing), 0},
    {"--delay-us=%u", offsetof(__typeof__(options), delay_us), 0},
    FUSE_OPT_END,
};

// The path relative to the backing folder ("/" is the folder itself).
static const char* rel(const char* path) { return path[1] ? path + 1 : "."; }

static int fd_of(const struct fuse_file_info* fi) { return (int)(fi->fh >> 1); }

static unsigned long long handle(int fd, int flags) {
    int writing = (flags & O_ACCMODE) != O_RDONLY;
    return ((unsigned long long)fd << 1) | (unsigned long long)writing;
}

static int fail(void) { return -errno; }

static void* sfs_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    (void)conn;
    cfg->use_ino = 1;
    cfg->hard_remove = 1;  // files are reached by their descriptors, no hidden renames needed
    return NULL;
}

static int sfs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    int r = fi ? fstat(fd_of(fi), st) : fstatat(backing_fd, rel(path), st, AT_SYMLINK_NOFOLLOW);
    return r < 0 ? fail() : 0;
}

static int sfs_access(const char* path, int mask) {
    return faccessat(backing_fd, rel(path), mask, 0) < 0 ? fail() : 0;
}

static int sfs_readlink(const char* path, char* buf, size_t size) {
    ssize_t n = readlinkat(backing_fd, rel(path), buf, size - 1);
    if (n < 0) return fail();
    buf[n] = '\0';
    return 0;
}

static int sfs_opendir(const char* path, struct fuse_file_info* fi) {
    int fd = openat(backing_fd, rel(path), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return fail();
    DIR* dir = fdopendir(fd);
    if (!dir) {
        int e = errno;
        close(fd);
        return -e;
    }
    fi->fh = (unsigned long long)(uintptr_t)dir;
    return 0;
}

static int sfs_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset,
                       struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)path;
    (void)flags;
    DIR* dir = (DIR*)(uintptr_t)fi->fh;
    if (offset == 0) rewinddir(dir);
    else seekdir(dir, offset);
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = entry->d_ino;
        st.st_mode = (mode_t)(DTTOIF(entry->d_type));
        if (filler(buf, entry->d_name, &st, telldir(dir), 0)) break;
    }
    return 0;
}

static int sfs_releasedir(const char* path, struct fuse_file_info* fi) {
    (void)path;
    closedir((DIR*)(uintptr_t)fi->fh);
    return 0;
}

static int sfs_mknod(const char* path, mode_t mode, dev_t rdev) {
    return mknodat(backing_fd, rel(path), mode, rdev) < 0 ? fail() : 0;
}

static int sfs_mkdir(const char* path, mode_t mode) {
    return mkdirat(backing_fd, rel(path), mode) < 0 ? fail() : 0;
}

static int sfs_unlink(const char* path) { return unlinkat(backing_fd, rel(path), 0) < 0 ? fail() : 0; }

static int sfs_rmdir(const char* path) { return unlinkat(backing_fd, rel(path), AT_REMOVEDIR) < 0 ? fail() : 0; }

static int sfs_symlink(const char* target, const char* path) {
    return symlinkat(target, backing_fd, rel(path)) < 0 ? fail() : 0;
}

static int sfs_rename(const char* from, const char* to, unsigned int flags) {
    return renameat2(backing_fd, rel(from), backing_fd, rel(to), flags) < 0 ? fail() : 0;
}

static int sfs_link(const char* from, const char* to) {
    return linkat(backing_fd, rel(from), backing_fd, rel(to), 0) < 0 ? fail() : 0;
}

static int sfs_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    int r = fi ? fchmod(fd_of(fi), mode) : fchmodat(backing_fd, rel(path), mode, 0);
    return r < 0 ? fail() : 0;
}

static int sfs_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
    int r = fi ? fchown(fd_of(fi), uid, gid) : fchownat(backing_fd, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW);
    return r < 0 ? fail() : 0;
}

static int sfs_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    if (fi) return ftruncate(fd_of(fi), size) < 0 ? fail() : 0;
    int fd = openat(backing_fd, rel(path), O_WRONLY);
    if (fd < 0) return fail();
    int r = ftruncate(fd, size) < 0 ? fail() : 0;
    close(fd);
    return r;
}

static int sfs_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
    int r = fi ? futimens(fd_of(fi), tv) : utimensat(backing_fd, rel(path), tv, AT_SYMLINK_NOFOLLOW);
    return r < 0 ? fail() : 0;
}

static int sfs_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    int fd = openat(backing_fd, rel(path), fi->flags, mode);
    if (fd < 0) return fail();
    fi->fh = handle(fd, fi->flags);
    return 0;
}

static int sfs_open(const char* path, struct fuse_file_info* fi) {
    int fd = openat(backing_fd, rel(path), fi->flags & ~O_NOFOLLOW);
    if (fd < 0) return fail();
    fi->fh = handle(fd, fi->flags);
    return 0;
}

static int sfs_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    ssize_t n = pread(fd_of(fi), buf, size, offset);
    return n < 0 ? fail() : (int)n;
}

static int sfs_write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    (void)path;
    ssize_t n = pwrite(fd_of(fi), buf, size, offset);
    return n < 0 ? fail() : (int)n;
}

static int sfs_statfs(const char* path, struct statvfs* st) {
    (void)path;
    return fstatvfs(backing_fd, st) < 0 ? fail() : 0;
}

// Whether the calling thread belongs to the wineserver (its name starts with "wineserver").
static int caller_is_wineserver(void) {
    char file[64], name[32] = {0};
    snprintf(file, sizeof file, "/proc/%d/comm", (int)fuse_get_context()->pid);
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    return n > 0 && strncmp(name, "wineserver", 10) == 0;
}

static int sfs_flush(const char* path, struct fuse_file_info* fi) {
    (void)path;
    // As a passthrough: a close of a duplicate hands the flush on to the backing file system.
    int copy = dup(fd_of(fi));
    if (copy < 0) return fail();
    if (close(copy) < 0) return fail();
    unsigned delay = atomic_load(&delay_us);
    if ((fi->fh & 1) && delay > 0 && !caller_is_wineserver()) {
        struct timespec pause = {(time_t)(delay / 1000000), (long)(delay % 1000000) * 1000}, from, to;
        unsigned now = atomic_fetch_add(&asleep, 1) + 1;
        unsigned peak = atomic_load(&peak_asleep);
        while (now > peak && !atomic_compare_exchange_weak(&peak_asleep, &peak, now)) {
        }
        clock_gettime(CLOCK_MONOTONIC, &from);
        while (nanosleep(&pause, &pause) < 0 && errno == EINTR) {
        }
        clock_gettime(CLOCK_MONOTONIC, &to);
        atomic_fetch_sub(&asleep, 1);
        atomic_fetch_add(&delayed, 1);
        atomic_fetch_add(&slept_us, (unsigned long)((to.tv_sec - from.tv_sec) * 1000000L +
                                                    (to.tv_nsec - from.tv_nsec) / 1000));
    }
    return 0;
}

static int sfs_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close(fd_of(fi));
    return 0;
}

static int sfs_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    int r = datasync ? fdatasync(fd_of(fi)) : fsync(fd_of(fi));
    return r < 0 ? fail() : 0;
}

static int sfs_fallocate(const char* path, int mode, off_t offset, off_t length, struct fuse_file_info* fi) {
    (void)path;
    return fallocate(fd_of(fi), mode, offset, length) < 0 ? fail() : 0;
}

static off_t sfs_lseek(const char* path, off_t offset, int whence, struct fuse_file_info* fi) {
    (void)path;
    off_t r = lseek(fd_of(fi), offset, whence);
    return r < 0 ? fail() : r;
}

// Extended attributes go through by the backing path (/proc/self/fd/N/name keeps it relative to
// the backing folder), except the two control names on the root.
static void backing_path(const char* path, char* out, size_t size) {
    snprintf(out, size, "/proc/self/fd/%d/%s", backing_fd, rel(path));
}

static int is_root(const char* path) { return strcmp(path, "/") == 0; }

static int put_number(unsigned long value, char* buf, size_t size) {
    char text[32];
    int n = snprintf(text, sizeof text, "%lu", value);
    if (size == 0) return n;
    if ((size_t)n > size) return -ERANGE;
    memcpy(buf, text, (size_t)n);
    return n;
}

static int sfs_setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
    if (is_root(path) && strcmp(name, DELAY_NAME) == 0) {
        char text[32];
        if (size >= sizeof text) return -EINVAL;
        memcpy(text, value, size);
        text[size] = '\0';
        atomic_store(&delay_us, (unsigned)strtoul(text, NULL, 10));
        return 0;
    }
    if (is_root(path) && strcmp(name, COUNT_NAME) == 0) {
        atomic_store(&delayed, 0);
        atomic_store(&slept_us, 0);
        atomic_store(&peak_asleep, 0);
        return 0;
    }
    char full[4200];
    backing_path(path, full, sizeof full);
    return lsetxattr(full, name, value, size, flags) < 0 ? fail() : 0;
}

static int sfs_getxattr(const char* path, const char* name, char* value, size_t size) {
    if (is_root(path) && strcmp(name, DELAY_NAME) == 0) return put_number(atomic_load(&delay_us), value, size);
    if (is_root(path) && strcmp(name, COUNT_NAME) == 0) return put_number(atomic_load(&delayed), value, size);
    if (is_root(path) && strcmp(name, SLEPT_NAME) == 0) return put_number(atomic_load(&slept_us), value, size);
    if (is_root(path) && strcmp(name, PEAK_NAME) == 0) return put_number(atomic_load(&peak_asleep), value, size);
    if (is_root(path) && strcmp(name, ASLEEP_NAME) == 0) return put_number(atomic_load(&asleep), value, size);
    char full[4200];
    backing_path(path, full, sizeof full);
    ssize_t n = lgetxattr(full, name, value, size);
    return n < 0 ? fail() : (int)n;
}

static int sfs_listxattr(const char* path, char* list, size_t size) {
    char full[4200];
    backing_path(path, full, sizeof full);
    ssize_t n = llistxattr(full, list, size);
    return n < 0 ? fail() : (int)n;
}

static int sfs_removexattr(const char* path, const char* name) {
    char full[4200];
    backing_path(path, full, sizeof full);
    return lremovexattr(full, name) < 0 ? fail() : 0;
}

static const struct fuse_operations operations = {
    .init = sfs_init,
    .getattr = sfs_getattr,
    .access = sfs_access,
    .readlink = sfs_readlink,
    .opendir = sfs_opendir,
    .readdir = sfs_readdir,
    .releasedir = sfs_releasedir,
    .mknod = sfs_mknod,
    .mkdir = sfs_mkdir,
    .unlink = sfs_unlink,
    .rmdir = sfs_rmdir,
    .symlink = sfs_symlink,
    .rename = sfs_rename,
    .link = sfs_link,
    .chmod = sfs_chmod,
    .chown = sfs_chown,
    .truncate = sfs_truncate,
    .utimens = sfs_utimens,
    .create = sfs_create,
    .open = sfs_open,
    .read = sfs_read,
    .write = sfs_write,
    .statfs = sfs_statfs,
    .flush = sfs_flush,
    .release = sfs_release,
    .fsync = sfs_fsync,
    .fallocate = sfs_fallocate,
    .lseek = sfs_lseek,
    .setxattr = sfs_setxattr,
    .getxattr = sfs_getxattr,
    .listxattr = sfs_listxattr,
    .removexattr = sfs_removexattr,
};

int main(int argc, char* argv[]) {
    struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
    if (fuse_opt_parse(&args, &options, option_spec, NULL) == -1) return 2;
    if (!options.backing) {
        fprintf(stderr, "usage: scanner-fs --backing=DIR [--delay-us=N] MOUNTPOINT [FUSE options]\n");
        return 2;
    }
    backing_fd = open(options.backing, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backing_fd < 0) {
        perror(options.backing);
        return 2;
    }
    atomic_store(&delay_us, options.delay_us);
    umask(0);
    int status = fuse_main(args.argc, args.argv, &operations, NULL);
    fuse_opt_free_args(&args);
    return status;
}
