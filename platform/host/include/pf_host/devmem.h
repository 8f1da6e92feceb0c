// The fake "/dev/mem": a register space in which tests declare windows.
// Mappings through the device seam are accepted only inside a declared
// window; all mappings of one window share its bytes, as physical registers
// would.
#pragma once

#include <cstdint>

namespace pfh
{

// Declares [phys, phys + size), widened to whole pages, as register space
// (zero-filled). Windows may not overlap; false if one would.
bool devmem_declare_window(uint64_t phys, uint64_t size);
// A register's value as a mapping would see it; 0 outside every window.
uint32_t devmem_read32(uint64_t phys);
void devmem_write32(uint64_t phys, uint32_t value);
// Live mappings of the fake device, and the last mapping's page offset and
// length (what the caller asked mmap for).
int devmem_mappings();
uint64_t devmem_last_map_offset();
uint64_t devmem_last_map_length();

} // namespace pfh
