// park_thread: how a thread that CPython is ending at exit stops for good.
//
// While the interpreter finalizes, CPython 3.12 and 3.13 end a thread that
// asks for the interpreter lock back with pthread_exit. Its forced unwind
// would run the destructors of the module's frames (OwnedRef releases
// references, with no thread state, racing the finalizing thread) and leave
// through noexcept frames (std::terminate: the whole process aborts). Where
// the module meets that unwind it parks the thread instead, which is what
// 3.14 and later do themselves: the thread holds no interpreter lock, runs no
// code again, keeps whatever references its frames held, and the process ends
// around it.
#pragma once

namespace kestrand {

// park_thread: blocks every signal, so the process's signals go to threads
// that run, and sleeps until the process ends.
[[noreturn]] void park_thread() noexcept;

}  // namespace kestrand
