/* A file system that never answers: the root lists and stats at once, and every other
 * lookup sleeps for HANGFS_SECONDS (default an hour), like a share whose server went away.
 * Tests mount it to prove that no window waits on such a share.
 *   hangfs MOUNTPOINT            (runs in the foreground until unmounted or killed) */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fuse.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned hang_seconds(void)
{
    const char *s = getenv("HANGFS_SECONDS");
    return s ? (unsigned)atoi(s) : 3600u;
}

static int hang_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    sleep(hang_seconds());
    return -ENOENT;
}

static int hang_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t off,
                        struct fuse_file_info *fi, enum fuse_readdir_flags flags)
{
    (void)off;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0) {
        sleep(hang_seconds());
        return -ENOENT;
    }
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    fill(buf, "Projects", NULL, 0, 0);
    return 0;
}

static int hang_open(const char *path, struct fuse_file_info *fi)
{
    (void)path;
    (void)fi;
    sleep(hang_seconds());
    return -ENOENT;
}

static const struct fuse_operations ops = {
    .getattr = hang_getattr,
    .readdir = hang_readdir,
    .open = hang_open,
};

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    char *args[] = {argv[0], "-f", "-o", "fsname=hangfs,auto_unmount", argv[1], NULL};
    return fuse_main(5, args, &ops, NULL);
}
