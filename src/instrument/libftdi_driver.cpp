#include "instrument/libftdi_driver.h"

#include <chrono>
#include <climits>

#include <ftdi.h>
#include <libusb.h>

namespace zvk {

namespace {

// Without this the chip holds back a short reply for its 16 ms default, which
// would cost up to 17 ms on every request and reply.
constexpr unsigned char LatencyMs = 1;
constexpr unsigned ChunkBytes = 4096;

int channelCount(const ftdi_device_list* entry) {
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(entry->dev, &descriptor) != 0) return 1;
    switch (descriptor.idProduct) {
    case 0x6010: return 2; // FT2232
    case 0x6011: return 4; // FT4232
    default: return 1;
    }
}

int clampMs(uint32_t ms) { return ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms); }

// Opens channel `channel` of `device` on `ctx` and prepares it for the protocol.
int openChannel(ftdi_context* ctx, libusb_device* device, int channel) {
    // The kernel's serial driver is detached for us and given back on close.
    ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    if (ftdi_set_interface(ctx, static_cast<ftdi_interface>(INTERFACE_A + channel)) < 0 ||
        ftdi_usb_open_dev(ctx, device) < 0)
        return FT_DEVICE_NOT_OPENED;
    if (ftdi_set_latency_timer(ctx, LatencyMs) < 0 || ftdi_read_data_set_chunksize(ctx, ChunkBytes) < 0 ||
        ftdi_write_data_set_chunksize(ctx, ChunkBytes) < 0 || ftdi_tcioflush(ctx) < 0) {
        ftdi_usb_close(ctx);
        return FT_IO_ERROR;
    }
    return FT_OK;
}

} // namespace

int LibftdiDriver::open(int devNum, void** handle) {
    ftdi_context* ctx = ftdi_new();
    if (!ctx) return FT_INSUFFICIENT_RESOURCES;
    ftdi_device_list* devices = nullptr;
    // Vendor and product 0 select FTDI's own ids of the usual chips.
    int status = ftdi_usb_find_all(ctx, &devices, 0, 0) < 0 ? FT_OTHER_ERROR : FT_DEVICE_NOT_FOUND;
    int index = devNum;
    for (ftdi_device_list* entry = devices; entry && status == FT_DEVICE_NOT_FOUND && index >= 0;
         entry = entry->next) {
        const int channels = channelCount(entry);
        if (index < channels)
            status = openChannel(ctx, entry->dev, index);
        else
            index -= channels;
    }
    ftdi_list_free(&devices);
    if (status != FT_OK) {
        ftdi_free(ctx);
        return status;
    }
    *handle = ctx;
    return FT_OK;
}

int LibftdiDriver::setTimeouts(void* handle, uint32_t readMs, uint32_t writeMs) {
    auto* ctx = static_cast<ftdi_context*>(handle);
    if (!ctx) return FT_INVALID_HANDLE;
    ctx->usb_read_timeout = clampMs(readMs);
    ctx->usb_write_timeout = clampMs(writeMs);
    return FT_OK;
}

int LibftdiDriver::write(void* handle, const void* data, uint32_t count, uint32_t* written) {
    auto* ctx = static_cast<ftdi_context*>(handle);
    *written = 0;
    if (!ctx) return FT_INVALID_HANDLE;
    const int n = ftdi_write_data(ctx, static_cast<const unsigned char*>(data), clampMs(count));
    if (n < 0) return FT_IO_ERROR;
    *written = static_cast<uint32_t>(n);
    return FT_OK;
}

// libftdi returns what has arrived so far, often nothing: the chip answers every
// poll within one latency period. The read time-out applies to the whole read, as
// in D2XX, and like D2XX a read that times out is FT_OK with fewer bytes. A USB
// transfer that times out (libusb waits up to the read time-out for it) is the
// same time-out.
int LibftdiDriver::read(void* handle, void* buffer, uint32_t size, uint32_t* received) {
    auto* ctx = static_cast<ftdi_context*>(handle);
    *received = 0;
    if (!ctx) return FT_INVALID_HANDLE;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ctx->usb_read_timeout);
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (*received < size) {
        const int n = ftdi_read_data(ctx, bytes + *received, clampMs(size - *received));
        if (n == LIBUSB_ERROR_TIMEOUT) break;
        if (n < 0) return FT_IO_ERROR;
        *received += static_cast<uint32_t>(n);
        if (Clock::now() >= deadline) break;
    }
    return FT_OK;
}

int LibftdiDriver::close(void* handle) {
    auto* ctx = static_cast<ftdi_context*>(handle);
    if (!ctx) return FT_INVALID_HANDLE;
    const int rc = ftdi_usb_close(ctx);
    ftdi_free(ctx);
    return rc < 0 ? FT_IO_ERROR : FT_OK;
}

} // namespace zvk
