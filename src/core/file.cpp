#include "core/file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log.h"

char* file_try_load(const char* path, size_t* size) {
    bool too_large;
    return file_try_load_limited(path, SIZE_MAX - 1, size, &too_large);
}

char* file_try_load_limited(const char* path, size_t max_size, size_t* size, bool* too_large) {
    *too_large = false;
    // Non-blocking, so that opening a FIFO does not wait for a writer; it only matters for
    // the open, as regular files never block.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Only a regular file has a size to trust: a directory reports a huge one, a device or
    // a FIFO none at all.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        close(fd);
        return nullptr;
    }
    if ((unsigned long long)st.st_size > max_size) {
        close(fd);
        *too_large = true;
        if (size)
            *size = (size_t)st.st_size;
        return nullptr;
    }
    size_t length = (size_t)st.st_size;
    char* data = static_cast<char*>(malloc(length + 1));
    if (!data)
        log_alloc_failure("file_load", __LINE__);
    size_t done = 0;
    while (done < length) {
        ssize_t n = read(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            free(data);
            close(fd);
            return nullptr;
        }
        if (n == 0)
            break; // the file shrank while it was read
        done += (size_t)n;
    }
    close(fd);
    data[done] = 0;
    if (size)
        *size = done;
    return data;
}

char* file_load(const char* path, size_t* size) {
    char* data = file_try_load(path, size);
    if (!data) {
        log_fatal("ERROR: failed to open '%s', exiting", path);
        exit(1);
    }
    return data;
}

void file_ensure_directory(const char* path) {
    DIR* dir = opendir(path);
    if (dir) {
        closedir(dir);
        return;
    }
    mkdir(path, 0777);
}
