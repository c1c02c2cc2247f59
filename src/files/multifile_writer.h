// Multi-spectrum SPC file writers.
#pragma once

namespace zvk {

class MultifileWriter {
public:
    virtual ~MultifileWriter() = default;
};

} // namespace zvk
