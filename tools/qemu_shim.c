// Some virtual machines run no 32-bit code at all. There ./dev runs 32-bit Wine under qemu-i386, with this
// library preloaded to give it an mmap that behaves as Linux's does.
//
// It declares what it uses by hand, so that building it needs no 32-bit headers or libraries.

extern long syscall(long number, ...);
extern int* __errno_location(void);
extern int unsetenv(const char* name);

enum { SYS_munmap = 91, SYS_mmap2 = 192, EEXIST = 17, EINVAL = 22, PAGE = 4096, FIXED_NOREPLACE = 0x100000 };

// Wine's children are started through 64-bit programs, which cannot load this library.
__attribute__((constructor)) static void keepToThisProcess(void)
{
    unsetenv("LD_PRELOAD");
}

static void* mapFailed(int error)
{
    *__errno_location() = error;
    return (void*)-1;
}

// QEMU takes MAP_FIXED_NOREPLACE for a hint. Wine then spends most of a minute on its address space at
// every start.
void* mmap64(void* wanted, unsigned long size, int protection, int flags, int file, long long offset)
{
    if (offset & (PAGE - 1))
        return mapFailed(EINVAL);
    void* mapped = (void*)syscall(SYS_mmap2, wanted, size, protection, flags, file, (long)(offset >> 12));
    if (!(flags & FIXED_NOREPLACE) || mapped == wanted || mapped == (void*)-1)
        return mapped;
    syscall(SYS_munmap, mapped, size);
    return mapFailed(EEXIST);
}
