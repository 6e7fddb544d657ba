// How many processors this process may run on.
#ifndef HOST_PROCESSORS_H
#define HOST_PROCESSORS_H

// The processors in this process's affinity (what taskset or a job object
// leaves it), at least 1: what -j 0 and the PNG writer's threads count on.
unsigned AvailableProcessors();

#endif
