// Device models: the stand-in's answer to device paths reached through the
// pf_dev seam. A model is registered for one path; every open of that path
// gets a descriptor from a range no real descriptor uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace pfh
{

class Device
{
  public:
    virtual ~Device() = default;
    // Each returns what the system call would, setting errno on failure.
    // Called without the state lock held by the seam; models lock themselves.
    virtual int open(int flags); // 0 to accept
    virtual void close(int fd);  // fd being closed
    virtual int ioctl(int fd, uint32_t request, void *arg);
    virtual void *mmap(size_t length, int prot, int flags, off_t offset); // MAP_FAILED + errno
    virtual int munmap(void *addr, size_t length);                        // for mappings this model made
};

// Registers (or replaces) the model answering `path`. Models registered by
// modules at start-up survive reset(); reset() calls each model's
// state reset through the module's own on_reset hook.
void register_device(const std::string &path, std::shared_ptr<Device> dev);
void unregister_device(const std::string &path);
std::shared_ptr<Device> find_device(const std::string &path);

// For the seam.
bool is_device_fd(int fd);
std::shared_ptr<Device> device_for_fd(int fd);
int device_open(const std::string &path, int flags); // -1 + errno
int device_close(int fd);
// Mappings made through a device model are recorded so that an unmap finds
// its model; an address no model mapped goes to the operating system.
void *device_mmap(int fd, size_t length, int prot, int flags, off_t offset);
int device_munmap(void *addr, size_t length);
size_t open_device_fds(); // for the exit summary

} // namespace pfh
