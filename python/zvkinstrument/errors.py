"""The driver's result codes and the exceptions that carry them.

Every failure of a driver call raises a subclass of `ZvkError` chosen by its code,
with the code in ``code`` and its name in ``name``:

=====================  ==========================  ==========================================
class                  also a                      codes
=====================  ==========================  ==========================================
`InvalidValueError`    `ValueError`                3, 8, 14, 17: a value the driver refuses
`FileAccessError`      `OSError`                   7, 9, 11: a folder or file it cannot use
`InstrumentError`      `OSError`                   13, 21, 25, 29, 30 and 31 to 48: the
                                                   instrument or its USB link
`StateError`           `RuntimeError`              1, 2, 18, 20, 24: not possible now
`BusyError`            `StateError`                10 and -1: refused while a run is going
`ZvkError`             `Exception`                 every other code
=====================  ==========================  ==========================================
"""
from typing import Dict, Type

ERROR_NAMES: Dict[int, str] = {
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
STOPPED = 16


def error_name(code: int) -> str:
    """The name of a driver result code.

    Parameters
    ----------
    code : int
        A result code of the driver.

    Returns
    -------
    str
        Its name, such as ``"STOPPED"``; ``"UNKNOWN_<code>"`` for a code the driver does not use.
    """
    if code == REFUSED:
        return "REFUSED"
    return ERROR_NAMES.get(code, f"UNKNOWN_{code}")


class ZvkError(Exception):
    """A call of the driver failed.

    Parameters
    ----------
    code : int
        The driver's result code.
    function : str, optional
        The export or operation that failed.

    Attributes
    ----------
    code : int
        The driver's result code.
    name : str
        Its name (`error_name`).
    function : str
        The export or operation that failed, or ``""``.
    """

    def __init__(self, code: int, function: str = "") -> None:
        self.code = code
        self.name = error_name(code)
        self.function = function
        where = f"{function}: " if function else ""
        super().__init__(f"{where}error {code} ({self.name})")

    def __reduce__(self) -> "tuple[type, tuple[int, str]]":
        return type(self), (self.code, self.function)


class InvalidValueError(ZvkError, ValueError):
    """The driver refused a value (codes 3, 8, 14, 17)."""


class FileAccessError(ZvkError, OSError):
    """The driver cannot use a folder or file (codes 7, 9, 11)."""


class InstrumentError(ZvkError, OSError):
    """The instrument or its USB link failed or was not found (13, 21, 25, 29, 30, 31 to 48)."""


class StateError(ZvkError, RuntimeError):
    """The call is not possible in the driver's present state (1, 2, 18, 20, 24)."""


class BusyError(StateError):
    """Refused while a run is going (10, and -1 from the Gram-Schmidt segment setter)."""


_CLASSES: Dict[int, Type[ZvkError]] = {}
for _codes, _class in (((3, 8, 14, 17), InvalidValueError), ((7, 9, 11), FileAccessError),
                       ((13, 21, 25, 29, 30, *range(31, 49)), InstrumentError), ((1, 2, 18, 20, 24), StateError),
                       ((10, REFUSED), BusyError)):
    _CLASSES.update(dict.fromkeys(_codes, _class))


def error(code: int, function: str = "") -> ZvkError:
    """The exception of a driver result code.

    Parameters
    ----------
    code : int
        A nonzero result code.
    function : str, optional
        The export or operation that returned it.

    Returns
    -------
    ZvkError
        An instance of the subclass for the code (see the module's table).
    """
    return _CLASSES.get(code, ZvkError)(code, function)


def check(code: int, function: str = "") -> int:
    """Raises the exception of a nonzero result code.

    Parameters
    ----------
    code : int
        The result code of an export.
    function : str, optional
        The export's name, for the message.

    Returns
    -------
    int
        The code, 0.

    Raises
    ------
    ZvkError
        The subclass for the code, when it is not 0.
    """
    if code != 0:
        raise error(code, function)
    return code
