/* A slow disk for tests: a FUSE file system that passes everything through to a backing
 * folder and makes each write wait as long as a disk of RATE bytes a second would take
 * for it. The writes of every file share the one rate (one disk), so two writers each get
 * about half of it. Reads, listings and renames are not slowed.
 *
 *   velkaro_throttled_fs BACKING RATE MOUNTPOINT [fuse options...]
 *
 * e.g. `velkaro_throttled_fs /tmp/real 100000 /tmp/slow -f` serves /tmp/real at about
 * 100 kB/s of writes on /tmp/slow until it is unmounted (fusermount3 -u, umount) or killed.
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static char backing[PATH_MAX];
static double rate_bytes_per_s = 100000.0;
/* The disk's queue: a write waits its turn, then for its own bytes. */
static pthread_mutex_t disk = PTHREAD_MUTEX_INITIALIZER;

static int real_path(char out[PATH_MAX], const char *path) {
    const int n = snprintf(out, PATH_MAX, "%s%s", backing, path);
    return n < 0 || n >= PATH_MAX ? -ENAMETOOLONG : 0;
}

#define REAL(var, path)                       \
    char var[PATH_MAX];                       \
    do {                                      \
        const int e_ = real_path(var, path);  \
        if (e_ != 0) return e_;               \
    } while (0)

static void wait_for_bytes(size_t n) {
    const double s = (double)n / rate_bytes_per_s;
    struct timespec d;
    d.tv_sec = (time_t)s;
    d.tv_nsec = (long)((s - (double)d.tv_sec) * 1e9);
    while (nanosleep(&d, &d) != 0 && errno == EINTR) {
    }
}

static void *tf_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
    (void)conn;
    cfg->use_ino = 1;
    /* Every write reaches this program (no write-back caching in the kernel). */
    cfg->direct_io = 0;
    cfg->kernel_cache = 0;
    return NULL;
}

static int tf_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
    if (fi != NULL) return fstat((int)fi->fh, st) == 0 ? 0 : -errno;
    REAL(p, path);
    return lstat(p, st) == 0 ? 0 : -errno;
}

static int tf_access(const char *path, int mask) {
    REAL(p, path);
    return access(p, mask) == 0 ? 0 : -errno;
}

static int tf_readlink(const char *path, char *buf, size_t size) {
    REAL(p, path);
    if (size == 0) return -EINVAL;
    const ssize_t n = readlink(p, buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

static int tf_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t off, struct fuse_file_info *fi,
                      enum fuse_readdir_flags flags) {
    (void)off;
    (void)fi;
    (void)flags;
    REAL(p, path);
    DIR *d = opendir(p);
    if (d == NULL) return -errno;
    for (struct dirent *e; (e = readdir(d)) != NULL;) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = e->d_ino;
        st.st_mode = (mode_t)(DTTOIF(e->d_type));
        if (fill(buf, e->d_name, &st, 0, 0)) break;
    }
    closedir(d);
    return 0;
}

static int tf_mkdir(const char *path, mode_t mode) {
    REAL(p, path);
    return mkdir(p, mode) == 0 ? 0 : -errno;
}

static int tf_unlink(const char *path) {
    REAL(p, path);
    return unlink(p) == 0 ? 0 : -errno;
}

static int tf_rmdir(const char *path) {
    REAL(p, path);
    return rmdir(p) == 0 ? 0 : -errno;
}

static int tf_symlink(const char *target, const char *path) {
    REAL(p, path);
    return symlink(target, p) == 0 ? 0 : -errno;
}

static int tf_rename(const char *from, const char *to, unsigned int flags) {
    if (flags != 0) return -EINVAL;
    REAL(a, from);
    REAL(b, to);
    return rename(a, b) == 0 ? 0 : -errno;
}

static int tf_link(const char *from, const char *to) {
    REAL(a, from);
    REAL(b, to);
    return link(a, b) == 0 ? 0 : -errno;
}

static int tf_chmod(const char *path, mode_t mode, struct fuse_file_info *fi) {
    if (fi != NULL) return fchmod((int)fi->fh, mode) == 0 ? 0 : -errno;
    REAL(p, path);
    return chmod(p, mode) == 0 ? 0 : -errno;
}

static int tf_chown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi) {
    if (fi != NULL) return fchown((int)fi->fh, uid, gid) == 0 ? 0 : -errno;
    REAL(p, path);
    return lchown(p, uid, gid) == 0 ? 0 : -errno;
}

static int tf_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
    if (fi != NULL) return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
    REAL(p, path);
    return truncate(p, size) == 0 ? 0 : -errno;
}

static int tf_utimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi) {
    if (fi != NULL) return futimens((int)fi->fh, tv) == 0 ? 0 : -errno;
    REAL(p, path);
    return utimensat(AT_FDCWD, p, tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int tf_create(const char *path, mode_t mode, struct fuse_file_info *fi) {
    REAL(p, path);
    const int fd = open(p, fi->flags, mode);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int tf_open(const char *path, struct fuse_file_info *fi) {
    REAL(p, path);
    const int fd = open(p, fi->flags);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int tf_read(const char *path, char *buf, size_t size, off_t off, struct fuse_file_info *fi) {
    (void)path;
    const ssize_t n = pread((int)fi->fh, buf, size, off);
    return n < 0 ? -errno : (int)n;
}

static int tf_write(const char *path, const char *buf, size_t size, off_t off, struct fuse_file_info *fi) {
    (void)path;
    pthread_mutex_lock(&disk);
    wait_for_bytes(size);
    const ssize_t n = pwrite((int)fi->fh, buf, size, off);
    const int e = errno;
    pthread_mutex_unlock(&disk);
    return n < 0 ? -e : (int)n;
}

static int tf_statfs(const char *path, struct statvfs *st) {
    REAL(p, path);
    return statvfs(p, st) == 0 ? 0 : -errno;
}

static int tf_flush(const char *path, struct fuse_file_info *fi) {
    (void)path;
    /* A close of a duplicate descriptor: nothing is buffered here. */
    const int fd = dup((int)fi->fh);
    if (fd < 0) return -errno;
    return close(fd) == 0 ? 0 : -errno;
}

static int tf_release(const char *path, struct fuse_file_info *fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int tf_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
    (void)path;
    const int r = datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh);
    return r == 0 ? 0 : -errno;
}

static off_t tf_lseek(const char *path, off_t off, int whence, struct fuse_file_info *fi) {
    (void)path;
    const off_t r = lseek((int)fi->fh, off, whence);
    return r < 0 ? -errno : r;
}

static const struct fuse_operations ops = {
    .init = tf_init,
    .getattr = tf_getattr,
    .access = tf_access,
    .readlink = tf_readlink,
    .readdir = tf_readdir,
    .mkdir = tf_mkdir,
    .symlink = tf_symlink,
    .unlink = tf_unlink,
    .rmdir = tf_rmdir,
    .rename = tf_rename,
    .link = tf_link,
    .chmod = tf_chmod,
    .chown = tf_chown,
    .truncate = tf_truncate,
    .utimens = tf_utimens,
    .open = tf_open,
    .create = tf_create,
    .read = tf_read,
    .write = tf_write,
    .statfs = tf_statfs,
    .flush = tf_flush,
    .release = tf_release,
    .fsync = tf_fsync,
    .lseek = tf_lseek,
};

int main(int argc, char *argv[]) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s BACKING RATE MOUNTPOINT [fuse options...]\n", argv[0]);
        return 2;
    }
    if (realpath(argv[1], backing) == NULL) {
        perror(argv[1]);
        return 2;
    }
    char *end = NULL;
    rate_bytes_per_s = strtod(argv[2], &end);
    if (end == argv[2] || *end != '\0' || !(rate_bytes_per_s >= 1.0)) {
        fprintf(stderr, "%s: the rate is bytes a second, at least 1\n", argv[2]);
        return 2;
    }
    /* FUSE gets the program's name, the mount point and the options after it. */
    argv[2] = argv[0];
    umask(0);
    return fuse_main(argc - 2, argv + 2, &ops, NULL);
}
