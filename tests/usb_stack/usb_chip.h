// The real USB stack under test: the system's libftdi and our libftdi driver over
// emulated FTDI chips (the stand-in libusb), each channel wired to an emulated
// instrument's firmware.
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "fake_libusb/fake_libusb.h"
#include "instrument/libftdi_driver.h"
#include "support/emulated_instrument.h"

namespace zvk {
namespace test {

// One channel's firmware: the emulated instrument's side of the protocol, fed with
// what the host writes and drained by the chip.
class InstrumentFirmware : public fake_usb::Firmware {
public:
    InstrumentFirmware();
    EmulatedInstrument instrument{false};

    void receive(const unsigned char* bytes, size_t count) override;
    long send(unsigned char* out, size_t size) override;
    void purge() override;

private:
    void* handle_ = nullptr;
};

// The system's libftdi driver, for the links and drivers the tests make over it;
// only the kick-start's wait, which is no USB matter, takes no time.
class LibftdiUnderTest : public LibftdiDriver {
public:
    void sleep(uint32_t) override {}
};

// The emulated bus, empty at first and again afterwards.
class EmulatedBus {
public:
    EmulatedBus() { fake_usb_reset(); }
    ~EmulatedBus() { fake_usb_reset(); }
    EmulatedBus(const EmulatedBus&) = delete;
    EmulatedBus& operator=(const EmulatedBus&) = delete;

    // A chip with a fresh instrument on each channel; returns the chip's number.
    int plug(fake_usb::Chip chip, const char* serial);
    // The chip back after an unplug, with fresh instruments (a power-cycled one).
    void replug(int chip);
    // The instrument on a channel now.
    EmulatedInstrument& instrument(int chip, int channel = 0) { return current_.at({chip, channel})->instrument; }

private:
    std::vector<fake_usb::Firmware*> fresh(int chip, int channels);

    std::map<int, int> channels_;
    std::map<std::pair<int, int>, InstrumentFirmware*> current_;
    // Kept until the bus goes: a chip's old firmware may still be reached until
    // its handles are closed.
    std::vector<std::unique_ptr<InstrumentFirmware>> all_;
};

} // namespace test
} // namespace zvk
