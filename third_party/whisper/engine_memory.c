// The speech engine's large buffers (the model's weights, its working memory) on transparent huge
// pages. Each transcription loads the model anew; in 4 KiB pages, faulting in its ~75 MB costs more
// than reading the file, and the encoder's working memory pays the same again. Only the engine's
// ggml.c is compiled against these two names (see CMakeLists.txt); everything else keeps malloc.
#define _GNU_SOURCE
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/mman.h>

int ombrix_engine_memalign(void** out, size_t alignment, size_t size);
void ombrix_engine_free(void* ptr);

enum { kHugeFrom = 4 << 20, kHugePage = 2 << 20, kSlots = 64 };

static struct {
    void* ptr;
    size_t length;
} mapped[kSlots];
static pthread_mutex_t mapped_lock = PTHREAD_MUTEX_INITIALIZER;

static int remember(void* ptr, size_t length) {
    int kept = 0;
    pthread_mutex_lock(&mapped_lock);
    for (int i = 0; i < kSlots && !kept; ++i) {
        if (mapped[i].ptr == NULL) {
            mapped[i].ptr = ptr;
            mapped[i].length = length;
            kept = 1;
        }
    }
    pthread_mutex_unlock(&mapped_lock);
    return kept;
}

// The length of the mapping at `ptr`, forgotten as it is answered; 0 when `ptr` is not one of ours.
static size_t forget(void* ptr) {
    size_t length = 0;
    pthread_mutex_lock(&mapped_lock);
    for (int i = 0; i < kSlots; ++i) {
        if (mapped[i].ptr == ptr) {
            length = mapped[i].length;
            mapped[i].ptr = NULL;
            break;
        }
    }
    pthread_mutex_unlock(&mapped_lock);
    return length;
}

int ombrix_engine_memalign(void** out, size_t alignment, size_t size) {
    if (size >= kHugeFrom && alignment <= 4096) {
        const size_t length = (size + kHugePage - 1) & ~(size_t)(kHugePage - 1);
        void* ptr = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (ptr != MAP_FAILED) {
            if (remember(ptr, length)) {
                madvise(ptr, length, MADV_HUGEPAGE);  // advice only: without it, ordinary pages
                *out = ptr;
                return 0;
            }
            munmap(ptr, length);
        }
    }
    return posix_memalign(out, alignment, size);
}

void ombrix_engine_free(void* ptr) {
    if (ptr == NULL) return;
    const size_t length = forget(ptr);
    if (length != 0) {
        munmap(ptr, length);
    } else {
        free(ptr);
    }
}
