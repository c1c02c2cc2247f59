// Control of the stand-in libusb-1.0 that the libftdi-level tests load instead of
// the system's: FTDI chips on an emulated bus, as libftdi sees them through libusb,
// and the faults of a real bus. The chips pass the bytes to and from a firmware
// model that the test provides.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fake_usb {

// The chips emulated: a dual-channel high-speed chip (512-byte packets) and a
// single-channel full-speed one (64-byte packets).
enum class Chip { FT2232H, FT232R };

// What sits behind one channel's FIFO.
class Firmware {
public:
    virtual ~Firmware() = default;
    // Bytes the host sent (bulk OUT).
    virtual void receive(const unsigned char* bytes, size_t count) = 0;
    // Up to `size` bytes for the host (bulk IN); -1 once the instrument has gone
    // (its chip then leaves the bus).
    virtual long send(unsigned char* out, size_t size) = 0;
    // The host purged the chip's buffer towards it: what the firmware has sent is dropped.
    virtual void purge() = 0;
};

// What the chip was last told by the host on one channel.
struct ChannelSettings {
    int latencyMs = 16; // the chip's power-on value
    int resets = 0;     // reset requests (value 0)
    int purgesToHost = 0, purgesFromHost = 0;
    bool claimed = false;
    bool kernelDriverActive = false;
};

// One-shot faults of the next bulk IN transfer on a chip.
enum class Fault { Stall, Timeout };

}

#define FAKE_USB_EXPORT extern "C" __attribute__((visibility("default")))

// A chip plugged in, last on the bus; returns its number. `firmware` holds one
// model per channel, which must outlive the chip's use.
FAKE_USB_EXPORT int fake_usb_plug(fake_usb::Chip chip, const char* serial, fake_usb::Firmware* const* firmware);
// Unplugged: gone from the device list; every call on an open handle fails with
// "no device". A replug brings it back as a new device with fresh firmware, as a
// power-cycled instrument.
FAKE_USB_EXPORT void fake_usb_unplug(int chip);
FAKE_USB_EXPORT void fake_usb_replug(int chip, fake_usb::Firmware* const* firmware);
FAKE_USB_EXPORT void fake_usb_fail_next_transfer(int chip, fake_usb::Fault fault);
// The kernel's serial driver holds the channel: claiming it fails unless the
// host detaches the driver (libusb's auto-detach included).
FAKE_USB_EXPORT void fake_usb_set_kernel_driver(int chip, int channel, bool active);
// Opening the chip is refused as for a user without access to its device node.
FAKE_USB_EXPORT void fake_usb_deny_access(int chip, bool denied);
FAKE_USB_EXPORT fake_usb::ChannelSettings fake_usb_channel(int chip, int channel);
// Every chip gone, every record cleared.
FAKE_USB_EXPORT void fake_usb_reset();
