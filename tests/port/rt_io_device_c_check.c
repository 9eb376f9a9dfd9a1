/* The plug-in record header must build as plain C: plug-ins may be C. Its
 * layout checks run at compile time here as in C++. */
#include "port/rt_io_device.h"

size_t rt_io_device_c_size(void);

size_t rt_io_device_c_size(void)
{
    rt_io_device_t device;
    device.h_cli = 0;
    (void)device;
    return sizeof(rt_io_device_t);
}
