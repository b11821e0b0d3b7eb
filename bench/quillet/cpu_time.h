// CPU time (user and system) used so far, to tell busy waiting from sleeping.
#pragma once

namespace quillet_bench {

// The calling thread's, in seconds.
double ThreadCpuSeconds();
// The whole process's, in seconds.
double ProcessCpuSeconds();

}  // namespace quillet_bench
