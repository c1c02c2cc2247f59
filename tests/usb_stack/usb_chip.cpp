/*
 * Connects each emulated FTDI channel to its own emulated instrument. The host's writes go into
 * the instrument, and the chip drains the instrument's replies through send. The bus keeps every
 * firmware it has made and maps each chip and channel to the instrument on it now.
 */
#include "usb_stack/usb_chip.h"

namespace zvk {
namespace test {

InstrumentFirmware::InstrumentFirmware() { instrument.open(0, &handle_); }

void InstrumentFirmware::receive(const unsigned char* bytes, size_t count) {
    uint32_t written = 0;
    instrument.write(handle_, bytes, static_cast<uint32_t>(count), &written);
}

long InstrumentFirmware::send(unsigned char* out, size_t size) {
    uint32_t received = 0;
    if (instrument.read(handle_, out, static_cast<uint32_t>(size), &received) != FT_OK) return -1; // unplugged
    return static_cast<long>(received);
}

void InstrumentFirmware::purge() {
    unsigned char scratch[4096];
    // Reads until a read returns zero bytes or fails with -1, so a purge on an unplugged
    // instrument also ends.
    while (send(scratch, sizeof scratch) > 0) {
    }
}

std::vector<fake_usb::Firmware*> EmulatedBus::fresh(int chip, int channels) {
    std::vector<fake_usb::Firmware*> firmware;
    for (int channel = 0; channel < channels; ++channel) {
        all_.push_back(std::make_unique<InstrumentFirmware>());
        current_[{chip, channel}] = all_.back().get();
        firmware.push_back(all_.back().get());
    }
    return firmware;
}

int EmulatedBus::plug(fake_usb::Chip chip, const char* serial) {
    const int channels = chip == fake_usb::Chip::FT2232H ? 2 : 1;
    // The chip's number is known only once it is plugged: give it firmware first.
    const int next = static_cast<int>(channels_.size());
    const std::vector<fake_usb::Firmware*> firmware = fresh(next, channels);
    const int id = fake_usb_plug(chip, serial, firmware.data());
    channels_[id] = channels;
    return id;
}

void EmulatedBus::replug(int chip) {
    // Replaces the current_ entries for each of the chip's channels. The old firmware stays in
    // all_, so handles still open on it keep working.
    const std::vector<fake_usb::Firmware*> firmware = fresh(chip, channels_.at(chip));
    fake_usb_replug(chip, firmware.data());
}

} // namespace test
} // namespace zvk
