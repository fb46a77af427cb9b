#pragma once

namespace zantir::mpi {

// Before MPI_Init. Open MPI looks for fast network hardware at every start (Omni-Path,
// InfiniBand and their kin through its "cm" layer), which costs a fifth of a second on a host
// that has none. On such a host, and unless the environment names a messaging layer itself
// (OMPI_MCA_pml or OMPI_MCA_mtl, as `mpirun --mca` sets them), the job takes the one layer
// that works over shared memory and TCP at once: the one Open MPI would end up with anyway.
void chooseFabric();

// Whether this host has a device for a network faster than TCP: an entry of
// /sys/class/infiniband (InfiniBand, RoCE, EFA) or a device node of Omni-Path, of QLogic's
// PSM or of Slingshot under /dev. Directories are parameters for tests.
bool hasFastFabric(const char* infinibandDirectory = "/sys/class/infiniband",
                   const char* deviceDirectory = "/dev");

}  // namespace zantir::mpi
