// A sandbox's refusal of system calls, for tests of what the module does without them.
#pragma once

#include <initializer_list>

namespace orvo_test {

/// Makes each of `calls` (x86-64 numbers, __NR_...) fail with `error` in this thread and every
/// process and thread it starts from now on, as a seccomp sandbox refuses them; whether the
/// filter is in place. Irrevocable: only ever in a child made for it.
bool refuseSystemCalls(std::initializer_list<long> calls, int error);

}  // namespace orvo_test
