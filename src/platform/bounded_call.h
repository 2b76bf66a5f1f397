// A system call that may block for ever (a parallel port's claim waits for
// whoever holds the port), given a deadline: a timer of this thread sends
// it a signal when the time is up, which ends the call with EINTR.
#pragma once

#include <functional>

namespace qiv {

// Runs `call` once: a function that makes one blocking system call and
// answers as it does (>= 0, or -1 with errno set). Returns the call's
// answer (>= 0) or -errno; -ETIMEDOUT when the call was still blocked
// after `milliseconds`, -EINTR when another signal ended it before then
// (the caller may try again with the time left). A call that a signal
// cannot end is not bounded; one that the kernel restarts after a handled
// signal (SA_RESTART) is: the handler here is installed without it.
//
// SIGALRM is this process's for the call's length: its disposition and
// this thread's mask are put back after, and a tick that came late is
// taken, never left pending.
int call_within(const std::function<int()>& call, int milliseconds);

}  // namespace qiv
