// A stand-in for the part of libusb-1.0 that libftdi1 calls, with FTDI chips on an
// emulated bus. Built as libusb-1.0.so.0 and loaded ahead of the system's in the
// test programs only; never installed.
//
// The chips behave as libftdi expects of real ones: vendor control requests for
// reset, purge, latency timer, bit mode, baud rate, flow control and modem status;
// bulk IN data in max-size packets that each start with two modem-status bytes; a
// packet that is not full (status bytes only when there is no data) leaves the chip
// when the latency timer runs out, which costs that time in real time.
#include "fake_libusb/fake_libusb.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using fake_usb::Chip;
using fake_usb::ChannelSettings;
using fake_usb::Fault;
using fake_usb::Firmware;

// Holds no state: libusb_init allocates one only when the caller passes somewhere to put it, and
// libusb_exit deletes it.
struct libusb_context {
    int unused = 0;
};

// A device as listed: refs counts references, starting at 1 from the list. chip is the index into
// bus, and generation is the chip's generation when it was listed, so a device listed before a
// replug can no longer be opened.
struct libusb_device {
    int refs;
    int chip;
    int generation;
};

// claimed mirrors the chip channel's claimed flag for the channels this handle holds. reattach
// records that claiming detached a kernel driver, so releasing gives it back. Both arrays have two
// slots, enough for the two-channel chip.
struct libusb_device_handle {
    libusb_device* device;
    bool autoDetach = false;
    bool claimed[2] = {};
    bool reattach[2] = {};
};

namespace {

// Reported as idVendor in every device descriptor.
constexpr uint16_t FtdiVendor = 0x0403;
// Modem status (CTS, DSR clear; the reserved bits the chips set) and line status
// (transmitter empty), as the chips send them at the start of every packet.
constexpr unsigned char ModemStatus[2] = {0x01, 0x60};

// bRequest codes of the vendor control transfers. vendorOut and vendorIn act on some of them and
// stall on every other code.
enum Request : uint8_t {
    Reset = 0x00,
    ModemCtrl = 0x01,
    SetFlowCtrl = 0x02,
    SetBaudRate = 0x03,
    SetData = 0x04,
    PollModemStatus = 0x05,
    SetEventChar = 0x06,
    SetErrorChar = 0x07,
    SetLatencyTimer = 0x09,
    GetLatencyTimer = 0x0A,
    SetBitmode = 0x0B,
    ReadPins = 0x0C,
    ReadEeprom = 0x90,
};
// wValue of the Reset request, chosen in vendorOut.
enum ResetValue : uint16_t { ResetSio = 0, PurgeFromHost = 1, PurgeToHost = 2 };

// One chip on the bus. An entry leaves bus only through fake_usb_reset, so its index stays valid
// and serves as the chip id the tests pass around.
struct ChipState {
    Chip type;
    std::string serial;
    Firmware* firmware[2] = {};
    ChannelSettings channel[2];
    bool present = true;
    bool denied = false;
    int generation = 0; // a replug makes a new device; old handles stay dead
    int configuration = 1;
    // One-shot: the next IN bulk transfer on either channel consumes it and fails with `fault`.
    bool faultArmed = false;
    Fault fault = Fault::Stall;

    int channels() const { return type == Chip::FT2232H ? 2 : 1; }
    // fillPackets cuts IN data into packets of this size, and the config descriptor reports it as
    // wMaxPacketSize.
    size_t packetSize() const { return type == Chip::FT2232H ? 512 : 64; }
    uint16_t product() const { return type == Chip::FT2232H ? 0x6010 : 0x6001; }
    uint16_t release() const { return type == Chip::FT2232H ? 0x0700 : 0x0600; }
    const char* productName() const { return type == Chip::FT2232H ? "Dual RS232-HS" : "FT232R USB UART"; }

    // Clearing present hides the chip from the device list. Bumping generation makes liveChip and
    // libusb_open reject every device and handle made before.
    void unplug() {
        present = false;
        ++generation;
    }
    // `models` must hold channels() pointers. The channel settings (claims, kernel driver,
    // counters, latency), the configuration and any armed fault start afresh. generation is left
    // alone, so only an unplug invalidates old handles.
    void plug(Firmware* const* models) {
        for (int i = 0; i < channels(); ++i) {
            firmware[i] = models[i];
            channel[i] = ChannelSettings{};
        }
        present = true;
        configuration = 1;
        faultArmed = false;
    }
};

// Guards bus, every ChipState and the device reference counts. Functions that call
// libusb_ref_device or libusb_unref_device do so outside it, since those take it themselves.
std::mutex busMutex;
// push_back may move the chips, so the code holds a ChipState pointer only while it holds
// busMutex.
std::vector<ChipState> bus;

// Unknown ids give null, and the test controls then do nothing.
ChipState* chipOf(int chip) { return chip >= 0 && chip < static_cast<int>(bus.size()) ? &bus[chip] : nullptr; }

// The chip behind an open handle, or null once it has been unplugged.
ChipState* liveChip(libusb_device_handle* handle) {
    if (!handle) return nullptr;
    // A live handle needs its chip present and with the same generation the device was listed
    // under.
    ChipState* chip = chipOf(handle->device->chip);
    return chip && chip->present && chip->generation == handle->device->generation ? chip : nullptr;
}

// The channel a request addresses: libftdi puts the interface's index (1 for A, 2
// for B) in the low byte of wIndex; a single-channel chip has only channel 0.
int requestChannel(const ChipState& chip, uint16_t wIndex) {
    // Example: wIndex 2 on an FT2232H gives index 2, so channel 1. wIndex 0 or 1 gives channel 0,
    // and indexes above 2 are clamped to the last channel.
    const int index = wIndex & 0xFF;
    return chip.channels() == 1 || index <= 1 ? 0 : std::min(index - 1, chip.channels() - 1);
}

// Endpoints as libftdi numbers them: 0x81 and 0x02 for channel A, 0x83 and 0x04 for B.
int endpointChannel(unsigned char endpoint) {
    // Other endpoints give -1, which libusb_bulk_transfer rejects as an invalid parameter.
    switch (endpoint) {
    case 0x81: case 0x02: return 0;
    case 0x83: case 0x04: return 1;
    default: return -1;
    }
}

// The handle's claim is cleared even when the chip is gone (chip null); only a live chip gets back
// a kernel driver that the claim had detached.
void releaseChannel(ChipState* chip, libusb_device_handle* handle, int channel) {
    handle->claimed[channel] = false;
    if (!chip) return;
    chip->channel[channel].claimed = false;
    if (handle->reattach[channel]) chip->channel[channel].kernelDriverActive = true;
    handle->reattach[channel] = false;
}

// Counts what the host asked for in ChannelSettings so the tests can check it. ResetSio and
// PurgeToHost both make the firmware purge; PurgeFromHost is only counted.
int vendorOut(ChipState& chip, int channel, uint8_t request, uint16_t value) {
    ChannelSettings& settings = chip.channel[channel];
    switch (request) {
    case Reset:
        if (value == ResetSio) {
            ++settings.resets;
            chip.firmware[channel]->purge();
        } else if (value == PurgeToHost) {
            ++settings.purgesToHost;
            chip.firmware[channel]->purge();
        } else if (value == PurgeFromHost) {
            ++settings.purgesFromHost;
        } else {
            return LIBUSB_ERROR_PIPE;
        }
        return 0;
    case SetLatencyTimer:
        // Only the low byte counts: wValue 0x0110 sets 16 ms.
        settings.latencyMs = value & 0xFF;
        return 0;
    // Accepted and ignored; nothing in the chip depends on them.
    case SetBitmode: case SetFlowCtrl: case SetBaudRate: case ModemCtrl: case SetData: case SetEventChar:
    case SetErrorChar:
        return 0;
    default: return LIBUSB_ERROR_PIPE; // the chip stalls requests it does not know
    }
}

// Replies carry at most two bytes. ReadPins gives one zero byte and ReadEeprom two zero bytes.
int vendorIn(ChipState& chip, int channel, uint8_t request, unsigned char* data, uint16_t length) {
    const ChannelSettings& settings = chip.channel[channel];
    unsigned char reply[2] = {};
    int n = 0;
    switch (request) {
    case PollModemStatus:
        memcpy(reply, ModemStatus, 2);
        n = 2;
        break;
    case GetLatencyTimer: reply[0] = static_cast<unsigned char>(settings.latencyMs); n = 1; break;
    case ReadPins: n = 1; break;
    case ReadEeprom: n = 2; break; // blank
    default: return LIBUSB_ERROR_PIPE;
    }
    // A shorter wLength cuts the reply: PollModemStatus with wLength 1 returns only 0x01.
    n = std::min<int>(n, length);
    memcpy(data, reply, static_cast<size_t>(n));
    return n;
}

// Fills `data` with packets of the chip's size, each two status bytes and what the
// firmware has ready. Returns the bytes filled, whether the transfer ended with a
// packet that was not full, or -1 when the instrument went away.
long fillPackets(ChipState& chip, int channel, unsigned char* data, size_t length, bool* shortPacket) {
    // A transfer shorter than a packet becomes one smaller packet: length 10 gives a packet of 10
    // with 8 bytes of room. At length 2 or less nothing is filled and the transfer is not short.
    const size_t packet = std::min(chip.packetSize(), length);
    size_t filled = 0;
    *shortPacket = false;
    // Only whole packets fit. On an FT232R, length 100 holds one 64-byte packet and leaves 36
    // bytes unused. With length 192 and firmware sends of 62, 62 and 10, filled goes 64, 128, 140,
    // and the 10 marks the packet short and ends the loop.
    while (!*shortPacket && packet > 2 && filled + packet <= length) {
        const size_t room = packet - 2;
        const long n = chip.firmware[channel]->send(data + filled + 2, room);
        // A failing firmware send means the instrument went away; the caller unplugs the chip.
        if (n < 0) return -1;
        memcpy(data + filled, ModemStatus, 2);
        filled += 2 + static_cast<size_t>(n);
        *shortPacket = static_cast<size_t>(n) < packet - 2;
    }
    return static_cast<long>(filled);
}

} // namespace

// ---- control from the tests

int fake_usb_plug(Chip type, const char* serial, Firmware* const* firmware) {
    // The returned index is the chip id. The chip starts at generation 0 with fresh settings.
    std::lock_guard<std::mutex> lock(busMutex);
    ChipState chip;
    chip.type = type;
    chip.serial = serial;
    chip.plug(firmware);
    bus.push_back(chip);
    return static_cast<int>(bus.size()) - 1;
}

void fake_usb_unplug(int chip) {
    std::lock_guard<std::mutex> lock(busMutex);
    if (ChipState* c = chipOf(chip)) c->unplug();
}

// Unplugs only a present chip, so a chip the test already unplugged is not bumped a second time;
// then it plugs in the new firmware.
void fake_usb_replug(int chip, Firmware* const* firmware) {
    std::lock_guard<std::mutex> lock(busMutex);
    if (ChipState* c = chipOf(chip)) {
        if (c->present) c->unplug();
        c->plug(firmware);
    }
}

// Only an IN bulk transfer consumes the fault; OUT transfers and control requests leave it armed.
void fake_usb_fail_next_transfer(int chip, Fault fault) {
    std::lock_guard<std::mutex> lock(busMutex);
    if (ChipState* c = chipOf(chip)) {
        c->faultArmed = true;
        c->fault = fault;
    }
}

// A channel the chip does not have is ignored.
void fake_usb_set_kernel_driver(int chip, int channel, bool active) {
    std::lock_guard<std::mutex> lock(busMutex);
    ChipState* c = chipOf(chip);
    if (c && channel >= 0 && channel < c->channels()) c->channel[channel].kernelDriverActive = active;
}

void fake_usb_deny_access(int chip, bool denied) {
    std::lock_guard<std::mutex> lock(busMutex);
    if (ChipState* c = chipOf(chip)) c->denied = denied;
}

// Returns a copy; an unknown chip or channel gives default settings.
ChannelSettings fake_usb_channel(int chip, int channel) {
    std::lock_guard<std::mutex> lock(busMutex);
    ChipState* c = chipOf(chip);
    return c && channel >= 0 && channel < c->channels() ? c->channel[channel] : ChannelSettings{};
}

// Drops every chip; ids start again from 0.
void fake_usb_reset() {
    std::lock_guard<std::mutex> lock(busMutex);
    bus.clear();
}

// ---- libusb

extern "C" {

int libusb_init(libusb_context** ctx) {
    if (ctx) *ctx = new libusb_context;
    return 0;
}

void libusb_exit(libusb_context* ctx) { delete ctx; }

// Makes a fresh device for each present chip on every call, with one reference each, in a
// null-terminated array that libusb_free_device_list deletes.
ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
    std::lock_guard<std::mutex> lock(busMutex);
    std::vector<libusb_device*> devices;
    for (size_t i = 0; i < bus.size(); ++i)
        if (bus[i].present) devices.push_back(new libusb_device{1, static_cast<int>(i), bus[i].generation});
    *list = new libusb_device*[devices.size() + 1];
    std::copy(devices.begin(), devices.end(), *list);
    (*list)[devices.size()] = nullptr;
    return static_cast<ssize_t>(devices.size());
}

libusb_device* libusb_ref_device(libusb_device* dev) {
    std::lock_guard<std::mutex> lock(busMutex);
    ++dev->refs;
    return dev;
}

// The last unref deletes the device; libusb_open adds a reference and libusb_close drops it.
void libusb_unref_device(libusb_device* dev) {
    if (!dev) return;
    std::lock_guard<std::mutex> lock(busMutex);
    if (--dev->refs == 0) delete dev;
}

void libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (!list) return;
    if (unref_devices)
        for (libusb_device** dev = list; *dev; ++dev) libusb_unref_device(*dev);
    delete[] list;
}

uint8_t libusb_get_bus_number(libusb_device*) { return 1; }

// Chip 0 sits at address 2, chip 1 at 3 and so on, all on bus 1.
uint8_t libusb_get_device_address(libusb_device* dev) { return static_cast<uint8_t>(dev->chip + 2); }

// Presence is not checked, so a device of an unplugged chip still describes itself. String indexes
// 1 to 3 match libusb_get_string_descriptor_ascii.
int libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc) {
    std::lock_guard<std::mutex> lock(busMutex);
    const ChipState* chip = chipOf(dev->chip);
    if (!chip) return LIBUSB_ERROR_NO_DEVICE;
    *desc = libusb_device_descriptor{};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = FtdiVendor;
    desc->idProduct = chip->product();
    desc->bcdDevice = chip->release();
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    desc->iSerialNumber = 3;
    desc->bNumConfigurations = 1;
    return 0;
}

namespace {
// One allocation holds a configuration with everything it points to.
struct ConfigBlock {
    libusb_config_descriptor config; // first: the block's address is the config's
    // Sized for two channels; a single-channel chip fills only the first slot of each.
    libusb_interface interfaces[2];
    libusb_interface_descriptor settings[2];
    libusb_endpoint_descriptor endpoints[2][2];
};
} // namespace

// Only index 0 exists. Channel i has IN endpoint 0x81 + 2i and OUT endpoint 0x02 + 2i, so channel
// 1 gets 0x83 and 0x04, as endpointChannel expects.
int libusb_get_config_descriptor(libusb_device* dev, uint8_t config_index, libusb_config_descriptor** config) {
    std::lock_guard<std::mutex> lock(busMutex);
    const ChipState* chip = chipOf(dev->chip);
    if (!chip) return LIBUSB_ERROR_NO_DEVICE;
    if (config_index != 0) return LIBUSB_ERROR_NOT_FOUND;
    auto* block = new ConfigBlock{};
    block->config.bLength = LIBUSB_DT_CONFIG_SIZE;
    block->config.bDescriptorType = LIBUSB_DT_CONFIG;
    block->config.bNumInterfaces = static_cast<uint8_t>(chip->channels());
    block->config.bConfigurationValue = 1;
    block->config.MaxPower = 50;
    block->config.interface = block->interfaces;
    for (int i = 0; i < chip->channels(); ++i) {
        libusb_interface_descriptor& setting = block->settings[i];
        setting.bLength = LIBUSB_DT_INTERFACE_SIZE;
        setting.bDescriptorType = LIBUSB_DT_INTERFACE;
        setting.bInterfaceNumber = static_cast<uint8_t>(i);
        setting.bNumEndpoints = 2;
        setting.bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
        setting.endpoint = block->endpoints[i];
        const uint8_t addresses[2] = {static_cast<uint8_t>(0x81 + 2 * i), static_cast<uint8_t>(0x02 + 2 * i)};
        for (int e = 0; e < 2; ++e) {
            libusb_endpoint_descriptor& endpoint = block->endpoints[i][e];
            endpoint.bLength = LIBUSB_DT_ENDPOINT_SIZE;
            endpoint.bDescriptorType = LIBUSB_DT_ENDPOINT;
            endpoint.bEndpointAddress = addresses[e];
            endpoint.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
            endpoint.wMaxPacketSize = static_cast<uint16_t>(chip->packetSize());
        }
        block->interfaces[i].altsetting = &setting;
        block->interfaces[i].num_altsetting = 1;
    }
    *config = &block->config;
    return 0;
}

void libusb_free_config_descriptor(libusb_config_descriptor* config) {
    // Valid because config is ConfigBlock's first member, and the block came from new ConfigBlock.
    delete reinterpret_cast<ConfigBlock*>(config);
}

int libusb_open(libusb_device* dev, libusb_device_handle** handle) {
    {
        std::lock_guard<std::mutex> lock(busMutex);
        const ChipState* chip = chipOf(dev->chip);
        if (!chip || !chip->present || chip->generation != dev->generation) return LIBUSB_ERROR_NO_DEVICE;
        if (chip->denied) return LIBUSB_ERROR_ACCESS;
    }
    // Outside the lock, since libusb_ref_device locks busMutex itself.
    libusb_ref_device(dev);
    *handle = new libusb_device_handle{dev};
    return 0;
}

void libusb_close(libusb_device_handle* handle) {
    if (!handle) return;
    {
        std::lock_guard<std::mutex> lock(busMutex);
        ChipState* chip = liveChip(handle);
        // Claims are released even on a dead chip, so the handle leaves nothing claimed behind.
        for (int i = 0; i < 2; ++i)
            if (handle->claimed[i]) releaseChannel(chip, handle, i);
    }
    // Outside the lock, since libusb_unref_device locks busMutex itself.
    libusb_unref_device(handle->device);
    delete handle;
}

int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index, unsigned char* data, int length) {
    std::lock_guard<std::mutex> lock(busMutex);
    const ChipState* chip = liveChip(handle);
    if (!chip) return LIBUSB_ERROR_NO_DEVICE;
    // Index 1 is the manufacturer, 2 the product and 3 the serial; any other index stalls.
    const std::string text = index == 1 ? "FTDI" : index == 2 ? chip->productName() : index == 3 ? chip->serial : "";
    if (text.empty()) return LIBUSB_ERROR_PIPE;
    if (length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
    // Room is kept for the terminating zero: serial "ABC" with length 3 gives "AB" and returns 2.
    const size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
    memcpy(data, text.data(), n);
    data[n] = 0;
    return static_cast<int>(n);
}

int libusb_get_configuration(libusb_device_handle* handle, int* config) {
    std::lock_guard<std::mutex> lock(busMutex);
    const ChipState* chip = liveChip(handle);
    if (!chip) return LIBUSB_ERROR_NO_DEVICE;
    *config = chip->configuration;
    return 0;
}

int libusb_set_configuration(libusb_device_handle* handle, int configuration) {
    std::lock_guard<std::mutex> lock(busMutex);
    ChipState* chip = liveChip(handle);
    if (!chip) return LIBUSB_ERROR_NO_DEVICE;
    // -1 unconfigures the chip and is stored as 0.
    if (configuration != 1 && configuration != -1) return LIBUSB_ERROR_NOT_FOUND;
    // Fails while any handle holds a claim on any channel.
    for (int i = 0; i < chip->channels(); ++i)
        if (chip->channel[i].claimed) return LIBUSB_ERROR_BUSY;
    chip->configuration = configuration == -1 ? 0 : configuration;
    return 0;
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle* handle, int enable) {
    std::lock_guard<std::mutex> lock(busMutex);
    // Only recorded; libusb_claim_interface acts on it.
    handle->autoDetach = enable != 0;
    return 0;
}

int libusb_detach_kernel_driver(libusb_device_handle* handle, int interface_number) {
    std::lock_guard<std::mutex> lock(busMutex);
    ChipState* chip = liveChip(handle);
    if (!chip) return LIBUSB_ERROR_NO_DEVICE;
    if (interface_number < 0 || interface_number >= chip->channels()) return LIBUSB_ERROR_NOT_FOUND;
    // NOT_FOUND when no kernel driver is attached to the interface.
    if (!chip->channel[interface_number].kernelDriverActive) return LIBUSB_ERROR_NOT_FOUND;
    chip->channel[interface_number].kernelDriverActive = false;
    return 0;
}

int libusb_claim_interface(libusb_device_handle* handle, int interface_number) {
    std::lock_guard<std::mutex> lock(busMutex);
    ChipState* chip = liveChip(handle);
    if (!chip) return LIBUSB_ERROR_NO_DEVICE;
    if (interface_number < 0 || interface_number >= chip->channels()) return LIBUSB_ERROR_NOT_FOUND;
    // Claiming again through the same handle succeeds; a claim through another handle is busy.
    if (handle->claimed[interface_number]) return 0;
    ChannelSettings& channel = chip->channel[interface_number];
    if (channel.claimed) return LIBUSB_ERROR_BUSY;
    if (channel.kernelDriverActive) {
        // An active kernel driver blocks the claim unless auto-detach is on; then the claim
        // detaches it and marks it for reattaching on release.
        if (!handle->autoDetach) return LIBUSB_ERROR_BUSY;
        channel.kernelDriverActive = false;
        handle->reattach[interface_number] = true;
    }
    channel.claimed = true;
    handle->claimed[interface_number] = true;
    return 0;
}

int libusb_release_interface(libusb_device_handle* handle, int interface_number) {
    std::lock_guard<std::mutex> lock(busMutex);
    ChipState* chip = liveChip(handle);
    if (!chip) return LIBUSB_ERROR_NO_DEVICE;
    // A single-channel chip never has channel 1 claimed, so asking to release it returns
    // NOT_FOUND.
    if (interface_number < 0 || interface_number > 1 || !handle->claimed[interface_number])
        return LIBUSB_ERROR_NOT_FOUND;
    releaseChannel(chip, handle, interface_number);
    return 0;
}

int libusb_control_transfer(libusb_device_handle* handle, uint8_t request_type, uint8_t bRequest, uint16_t wValue,
                            uint16_t wIndex, unsigned char* data, uint16_t wLength, unsigned int) {
    std::lock_guard<std::mutex> lock(busMutex);
    ChipState* chip = liveChip(handle);
    if (!chip) return LIBUSB_ERROR_NO_DEVICE;
    const int channel = requestChannel(*chip, wIndex);
    const uint8_t vendorDevice = LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_RECIPIENT_DEVICE;
    // Only vendor requests to the device are served; standard and class requests stall. The
    // timeout is ignored.
    if (request_type == (vendorDevice | LIBUSB_ENDPOINT_OUT)) return vendorOut(*chip, channel, bRequest, wValue);
    if (request_type == (vendorDevice | LIBUSB_ENDPOINT_IN)) return vendorIn(*chip, channel, bRequest, data, wLength);
    return LIBUSB_ERROR_PIPE;
}

int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                         int* transferred, unsigned int) {
    int latencyMs = 0;
    {
        std::lock_guard<std::mutex> lock(busMutex);
        if (transferred) *transferred = 0;
        ChipState* chip = liveChip(handle);
        if (!chip) return LIBUSB_ERROR_NO_DEVICE;
        const int channel = endpointChannel(endpoint);
        if (channel < 0 || channel >= chip->channels() || length < 0) return LIBUSB_ERROR_INVALID_PARAM;
        if (!handle->claimed[channel]) return LIBUSB_ERROR_IO;
        // The firmware takes every OUT byte, and the transfer reports all of them sent.
        if (!(endpoint & LIBUSB_ENDPOINT_IN)) {
            chip->firmware[channel]->receive(data, static_cast<size_t>(length));
            if (transferred) *transferred = length;
            return 0;
        }
        // An armed fault hits only IN transfers, and only once.
        if (chip->faultArmed) {
            chip->faultArmed = false;
            // A time-out is reported at once: the emulated bus lets no time pass.
            return chip->fault == Fault::Stall ? LIBUSB_ERROR_PIPE : LIBUSB_ERROR_TIMEOUT;
        }
        bool shortPacket = false;
        const long filled = fillPackets(*chip, channel, data, static_cast<size_t>(length), &shortPacket);
        // The chip stays unplugged, so later calls through any handle get NO_DEVICE as well.
        if (filled < 0) {
            chip->unplug();
            return LIBUSB_ERROR_NO_DEVICE;
        }
        if (transferred) *transferred = static_cast<int>(filled);
        // Only a transfer that ended in a short packet waits out the latency timer; one that
        // filled its whole length returns at once.
        if (shortPacket) latencyMs = chip->channel[channel].latencyMs;
    }
    // Not under the lock: the test may unplug the chip meanwhile.
    if (latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs));
    return 0;
}

// libftdi's asynchronous transfers, which the driver does not use.
libusb_transfer* libusb_alloc_transfer(int) { return nullptr; }
// alloc_transfer returns null, so libusb_submit_transfer and its partners are never handed a
// transfer.
void libusb_free_transfer(libusb_transfer*) {}
int libusb_submit_transfer(libusb_transfer*) { return LIBUSB_ERROR_NOT_SUPPORTED; }
int libusb_cancel_transfer(libusb_transfer*) { return LIBUSB_ERROR_NOT_FOUND; }
int libusb_handle_events_timeout(libusb_context*, timeval*) { return LIBUSB_ERROR_NOT_SUPPORTED; }
int libusb_handle_events_timeout_completed(libusb_context*, timeval*, int*) { return LIBUSB_ERROR_NOT_SUPPORTED; }

} // extern "C"
