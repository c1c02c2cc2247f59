"""The driver's result codes and the exception that carries one."""

ERROR_NAMES = {
    0: "NO_ERROR",
    1: "NOT_READY",
    2: "NOT_RUNNING",
    3: "TOO_FEW_FILES",
    7: "PATH_NOT_ACCESSIBLE",
    8: "INVALID_ARGUMENT",
    9: "OUTPUT_OPEN_FAILED",
    10: "START_FAILED",
    11: "FILE_WRITE_FAILED",
    12: "TRANSFORM_FAILED",
    13: "INSTRUMENT_ERROR",
    14: "DATA_MISMATCH",
    15: "GET_DATA_FAILED",
    16: "STOPPED",
    17: "INVALID_RESOLUTION",
    18: "NO_DATA",
    19: "NOT_SUPPORTED",
    20: "NOT_OPEN",
    21: "FIRMWARE_TOO_OLD",
    23: "OUT_OF_MEMORY",
    24: "NO_DATA_REPEATED",
    25: "INVALID_RESPONSE",
    26: "BASIS_FAILED",
    29: "SCAN_TIMEOUT",
    30: "SERVO_LOCK",
    48: "USB_OTHER",
}
# 31..47: 30 plus the USB driver's status 1..17.
ERROR_NAMES.update({code: f"USB_ERROR_{code - 30}" for code in range(31, 48)})
REFUSED = -1  # the Gram-Schmidt segment setter during a background run


def error_name(code):
    if code == REFUSED:
        return "REFUSED"
    return ERROR_NAMES.get(code, f"UNKNOWN_{code}")


class ZvkError(Exception):
    """A call of the driver failed: `code` is the driver's result code, `name` its name."""

    def __init__(self, code, function=""):
        self.code = code
        self.name = error_name(code)
        self.function = function
        where = f"{function}: " if function else ""
        super().__init__(f"{where}error {code} ({self.name})")


def check(code, function=""):
    """Raises ZvkError for a nonzero result code."""
    if code != 0:
        raise ZvkError(code, function)
    return code
