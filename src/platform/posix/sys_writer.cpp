// Output files written through a ring of slots, on a second thread where a
// second processor runs the module: their data, times, modes and closing,
// while the extraction's own thread goes on decoding.
//
// The extraction's thread fills the slots (copies of the decoded pieces, at
// most SlotData bytes and one file each, the file's end marked on its last
// slot) and hands them over in order.  Until the writer thread runs (and
// where it cannot) each slot is done at once on the caller's thread; once
// it runs, the writer does each slot's system calls and frees it.  The ring
// is all the memory there is between the two (SlotCount slots, about a MiB,
// allocated at the first use in a run, the writer's stack behind them), and
// a full ring makes the caller wait.  Everything else (creating the files, the questions, the
// log, the fatal stop) stays on the extraction's thread.
//
// The writer runs no C library code at all: it is started with the clone
// system call on a stack of its own, with every signal blocked, and makes
// its system calls through Syscall below, so that it needs neither the C
// library's thread set-up (about 10 KiB in a static module) nor errno or
// thread-local data.  A build with the sanitizers starts the same function
// as a pthread.  The two threads meet through counters read and written
// atomically and wait on them with futexes.
#include "posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WRITER_PTHREAD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define WRITER_PTHREAD 1
#endif
#endif
#ifdef WRITER_PTHREAD
#include <pthread.h>
#endif

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#define WRITER_THREAD 1
#else
#define WRITER_THREAD 0
#endif

namespace {

// A wake-up costs a system call on each side, and small files fill a slot
// each, so neither thread is woken for every slot: the writer, once asleep,
// when WakeAt slots wait for it (or the caller waits itself); the caller,
// waiting for a full ring, when WakeAt slots are free again.
enum { SlotCount = 16, SlotData = 0x10000, StackSize = 0x4000, WakeAt = 8 };
enum { FutexWait = 0 | 128, FutexWake = 1 | 128 };  // private to the process

struct Slot {
    s32 File;
    u32 Length;
    s32 Close;     // the file ends with this slot: time, mode, close
    s32 Mode;      // -1: left as made
    long long Time;  // seconds since the epoch; -1: left as made
    char Path[MaxPath];
    u8 Data[SlotData];
};

struct WriterState {
    Slot* Ring;       // SlotCount slots, the writer's stack behind them
    int Running;      // the writer thread runs
    int Open;         // the slot at Published is being filled
    u32 Published;    // slots handed over
    u32 Done;         // slots the writer finished
    u32 Bell;         // rung by the extraction's thread (futex)
    u32 Ack;          // rung by the writer (futex)
    u32 WriterAsleep;
    u32 MainAsleep;
    u32 Want;         // the caller sleeps until no more than this many wait
    u32 Quit;
    s32 Failed;       // 1: the slot at Done failed, and nothing more is done
    s32 Error;        // the system's error number
    int Tid;          // cleared by the kernel when a cloned writer ends
#ifdef WRITER_PTHREAD
    pthread_t Thread;
#endif
};
WriterState W;

// ------------------------------------------------ the writer's own code
// Nothing here calls the C library, directly or through the compiler.

#if WRITER_THREAD

inline long Syscall(long number, long a, long b, long c, long d) {
#if defined(__x86_64__)
    long result;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return result;
#else
    register long x8 __asm__("x8") = number;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    register long x3 __asm__("x3") = d;
    __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
#endif
}

#ifndef WRITER_PTHREAD
// Starts `run` as a thread on `stack` (its top, 16-byte aligned): the
// system call itself, so that nothing of the C library's runs in the new
// thread; `*tid` is cleared when the thread ends.  The thread's id, or a
// negative error number.
long StartThread(int (*run)(void*), void* stack, int* tid) {
    const long flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM |
                       CLONE_CHILD_CLEARTID;
#if defined(__x86_64__)
    long result;
    register long r10 __asm__("r10") = (long)tid;
    register long r8 __asm__("r8") = 0;
    __asm__ volatile(
        "syscall\n\t"
        "test %%rax, %%rax\n\t"
        "jnz 1f\n\t"
        "xor %%ebp, %%ebp\n\t"
        "call *%[run]\n\t"
        "mov $60, %%eax\n\t"
        "xor %%edi, %%edi\n\t"
        "syscall\n"
        "1:"
        : "=a"(result)
        : "a"(SYS_clone), "D"(flags), "S"(stack), "d"(0), "r"(r10), "r"(r8), [run] "r"(run)
        : "rcx", "r11", "memory");
    return result;
#else
    register long x8 __asm__("x8") = SYS_clone;
    register long x0 __asm__("x0") = flags;
    register long x1 __asm__("x1") = (long)stack;
    register long x2 __asm__("x2") = 0;
    register long x3 __asm__("x3") = 0;
    register long x4 __asm__("x4") = (long)tid;
    __asm__ volatile(
        "svc 0\n\t"
        "cbnz x0, 1f\n\t"
        "blr %[run]\n\t"
        "mov x0, #0\n\t"
        "mov x8, #93\n\t"
        "svc 0\n"
        "1:"
        : "+r"(x0)
        : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), [run] "r"(run)
        : "memory");
    return x0;
#endif
}
#endif

#else
// No writer thread here: the same calls through the C library.
long Syscall(long number, long a, long b, long c, long d) {
    long result = syscall(number, a, b, c, d);
    return result == -1 ? -errno : result;
}
#endif

inline u32 Load(const u32* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }
inline void Store(u32* word, u32 value) { __atomic_store_n(word, value, __ATOMIC_SEQ_CST); }

// Rings `bell` and wakes the thread that sleeps on it, if it does.  Each
// bell has one ringer, so the count needs no read-modify-write.
inline void Ring(u32* bell, u32* asleep) {
    Store(bell, *bell + 1);
    if (Load(asleep)) Syscall(SYS_futex, (long)bell, FutexWake, 1, 0);
}

// Sleeps until `bell` rings, unless it rang since it read `seen`.
inline void Sleep(u32* bell, u32 seen, u32* asleep) {
    Store(asleep, 1);
    if (Load(bell) == seen) Syscall(SYS_futex, (long)bell, FutexWait, seen, 0);
    Store(asleep, 0);
}

// Does one slot; 0, or 1 when it failed (W.Error then holds the reason).
int DoSlot(Slot* slot) {
    const u8* at = slot->Data;
    u32 left = slot->Length;
    while (left > 0) {
        long put = Syscall(SYS_write, slot->File, (long)at, left, 0);
        if (put == -EINTR) continue;
        if (put <= 0) {
            W.Error = (s32)-put;
            return 1;
        }
        at += put;
        left -= (u32)put;
    }
    if (!slot->Close) return 0;
    if (slot->Time != -1) {
        long long times[4] = {0, UTIME_OMIT, slot->Time, 0};
        Syscall(SYS_utimensat, slot->File, 0, (long)times, 0);
    }
    if (slot->Mode >= 0) Syscall(SYS_fchmod, slot->File, slot->Mode, 0, 0);
    long closed = Syscall(SYS_close, slot->File, 0, 0, 0);
    slot->File = -1;  // closed, whatever the answer (Linux frees it always)
    if (closed != 0 && closed != -EINTR) {
        W.Error = (s32)-closed;
        return 1;
    }
    return 0;
}

int WriterMain(void*) {
    for (;;) {
        u32 bell = Load(&W.Bell);
        u32 done = W.Done;
        if (!W.Failed && done != Load(&W.Published)) {
            if (DoSlot(&W.Ring[done % SlotCount]))
                __atomic_store_n(&W.Failed, 1, __ATOMIC_SEQ_CST);
            else
                Store(&W.Done, ++done);
            if (W.Failed || Load(&W.Published) - done <= Load(&W.Want)) Ring(&W.Ack, &W.MainAsleep);
            continue;
        }
        if (Load(&W.Quit)) return 0;
        Sleep(&W.Bell, bell, &W.WriterAsleep);
    }
}

#ifdef WRITER_PTHREAD
void* WriterThread(void* arg) {
    WriterMain(arg);
    return nullptr;
}
#endif

// ------------------------------------------------ the extraction's side

int Failed() { return __atomic_load_n(&W.Failed, __ATOMIC_SEQ_CST); }

// Waits until the writer has done all but `most` of the slots handed over,
// or failed.
void WaitFor(u32 most) {
    for (;;) {
        u32 ack = Load(&W.Ack);
        Store(&W.Want, most);
        if (Failed() || W.Published - Load(&W.Done) <= most) return;
        Ring(&W.Bell, &W.WriterAsleep);  // it may sleep on fewer than WakeAt slots
        Sleep(&W.Ack, ack, &W.MainAsleep);
    }
}

void Publish() {
    u32 at = W.Published;
    W.Open = 0;
    Store(&W.Published, at + 1);
    if (W.Running) {
        if (at + 1 - Load(&W.Done) >= WakeAt) Ring(&W.Bell, &W.WriterAsleep);
    } else if (!W.Failed) {
        if (DoSlot(&W.Ring[at % SlotCount]))
            W.Failed = 1;
        else
            W.Done = at + 1;
    }
}

// The ring, allocated at its first use in a run; 0 (a failure) when there
// is no memory for it.
int Allocated() {
    if (!W.Ring) W.Ring = (Slot*)malloc(SlotCount * sizeof(Slot) + StackSize);
    if (W.Ring) return 1;
    W.Error = ENOMEM;
    W.Failed = 1;
    return 0;
}

// The slot being filled for `file`: a new one when none is, or when the one
// that is belongs to another file.  Null when the writer failed.
Slot* SlotFor(NativeFile file, const char* path) {
    if (W.Open) {
        Slot* open = &W.Ring[W.Published % SlotCount];
        if (open->File == file) return open;
        Publish();
    }
    if (W.Published - Load(&W.Done) == SlotCount) WaitFor(SlotCount - WakeAt);
    if (!Allocated() || Failed()) return nullptr;
    Slot* slot = &W.Ring[W.Published % SlotCount];
    slot->File = file;
    slot->Length = 0;
    slot->Close = 0;
    u32 i = 0;
    for (; path[i] && i + 1 < MaxPath; i++) slot->Path[i] = path[i];
    slot->Path[i] = 0;
    W.Open = 1;
    return slot;
}

// The processors the module may run on (the kernel's affinity mask).
int ProcessorCount() {
    unsigned long mask[16];
    long got = Syscall(SYS_sched_getaffinity, 0, sizeof mask, (long)mask, 0);
    int count = 0;
    for (long i = 0; i < got / (long)sizeof *mask; i++)
        for (unsigned long bits = mask[i]; bits; bits &= bits - 1) count++;
    return count;
}

}  // namespace

void PlatWriterStart() {
    // One processor (or one allowed, as by taskset): the caller writes.
    if (!WRITER_THREAD || W.Running || W.Failed || ProcessorCount() < 2 || !Allocated()) return;
    // The slots handed over so far are done: the writer starts at the next.
    // It starts with every signal blocked, so that none is ever handled on
    // its stack; the extraction's thread keeps its own mask.
    unsigned long long all = ~0ull, old;
    Syscall(SYS_rt_sigprocmask, SIG_SETMASK, (long)&all, (long)&old, sizeof all);
#ifdef WRITER_PTHREAD
    W.Running = pthread_create(&W.Thread, nullptr, WriterThread, nullptr) == 0;
#elif WRITER_THREAD
    W.Tid = -1;
    uintptr_t top = ((uintptr_t)(W.Ring + SlotCount) + StackSize) & ~(uintptr_t)15;
    W.Running = StartThread(WriterMain, (void*)top, &W.Tid) > 0;
#endif
    Syscall(SYS_rt_sigprocmask, SIG_SETMASK, (long)&old, 0, sizeof old);
}

int PlatWriterWrite(NativeFile file, const char* path, const void* data, u32 count) {
    const u8* from = (const u8*)data;
    while (count > 0) {
        Slot* slot = SlotFor(file, path);
        if (!slot) return Failed();
        u32 n = SlotData - slot->Length;
        if (n > count) n = count;
        memcpy(slot->Data + slot->Length, from, n);
        slot->Length += n;
        from += n;
        count -= n;
        if (slot->Length == SlotData) Publish();
    }
    return Failed();
}

int PlatWriterClose(NativeFile file, const char* path, u32 dosDateTime, u32 attributes, s32 unixMode) {
    Slot* slot = SlotFor(file, path);
    if (!slot) return Failed();
    slot->Close = 1;
    slot->Time = PosixDosTime(dosDateTime);
    slot->Mode = PosixFileMode(file, attributes, unixMode);
    Publish();
    return 0;  // handed over: a failure from here on is told by a later call
}

int PlatWriterWait() {
    if (W.Open) Publish();
    WaitFor(0);
    return Failed();
}

const char* PlatWriterFailure() {
    if (!Failed()) return nullptr;
    PosixSetLastError(W.Error);
    return W.Ring ? W.Ring[W.Done % SlotCount].Path : "";
}

void PlatWriterStop() {
    // What is handed over is written to the end; a slot being filled
    // belongs to the output still open, which its owner removes.
    if (W.Running) {
        Store(&W.Quit, 1);
        Ring(&W.Bell, &W.WriterAsleep);
#ifdef WRITER_PTHREAD
        pthread_join(W.Thread, nullptr);
#else
        for (int tid; (tid = __atomic_load_n(&W.Tid, __ATOMIC_SEQ_CST)) != 0;)
            Syscall(SYS_futex, (long)&W.Tid, FutexWait & ~128, tid, 0);
#endif
    }
    // After a failure nothing more was done: every file whose end was
    // handed over is closed and removed, the failed one first.
    for (u32 i = W.Done; Failed() && i != W.Published; i++) {
        Slot* slot = &W.Ring[i % SlotCount];
        if (!slot->Close) continue;
        if (slot->File >= 0) close(slot->File);
        PlatRemoveFile(slot->Path);
    }
    free(W.Ring);
    W = WriterState();
}
