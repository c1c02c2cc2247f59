// How far the run has come: written by the run, read by the host's getters.
#pragma once

#include <atomic>

namespace zvk {

class RunProgress {
public:
    // Scans of the current file, and files of the run, completed so far.
    int scansComplete() const { return _scansComplete; }
    int filesComplete() const { return filesComplete_; }
    // The scan length the run measured at its first scan; 0 when not known.
    int scanPoints() const { return scanPoints_; }
    // Peak-to-peak voltage of the latest completed file's mean interferogram.
    double voltage() const { return voltage_; }
    // Fetches of the latest absorbance spectrum by the host during this run.
    int retrievals() const { return filesRetrieved_; }

    // The run's side.
    void startRun() {
        filesComplete_ = 0;
        filesRetrieved_ = 0;
        _scansComplete = 0;
    }
    void startFile() { _scansComplete = 0; }
    void addScan() { _scansComplete += 1; }
    void addFile() { filesComplete_ += 1; }
    void setScanPoints(int points) { scanPoints_ = points; }
    void setVoltage(double volts) { voltage_ = volts; }

    // The host's side: a fetch of the absorbance spectrum, the new count; a new
    // resolution makes the scan length unknown until a run measures it again (the
    // run in progress keeps its own).
    int countRetrieval() { return ++filesRetrieved_; }
    void forgetScanLength() { scanPoints_ = 0; }

private:
    std::atomic<int> _scansComplete{0};
    std::atomic<int> filesComplete_{0};
    std::atomic<int> filesRetrieved_{0};
    std::atomic<int> scanPoints_{0};
    std::atomic<double> voltage_{0.0};
};

} // namespace zvk
