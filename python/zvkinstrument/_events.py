"""The host events the driver sets: eventfd descriptors on Linux, Win32 events on Windows.

`take` reads and resets one; `wait` blocks until one of a set fires; `wait_async`
is the same for asyncio. The Windows half is kept to the few kernel32 calls it
needs and is not run by the Linux CI.
"""
import asyncio
import os
import select
import sys
from typing import Any, Callable, Dict, List, Optional, Sequence, Set

# The scan event is left unregistered: a host of this package waits for files.
NAMES = ("coadd", "files", "error")
Handle = Any  # an eventfd descriptor, or a Win32 event handle

if sys.platform == "win32":
    import ctypes
    from ctypes import wintypes

    _kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    _kernel32.CreateEventW.restype = wintypes.HANDLE
    _kernel32.CreateEventW.argtypes = [ctypes.c_void_p, wintypes.BOOL, wintypes.BOOL, wintypes.LPCWSTR]
    _kernel32.WaitForSingleObject.argtypes = [wintypes.HANDLE, wintypes.DWORD]
    _kernel32.WaitForMultipleObjects.argtypes = [wintypes.DWORD, ctypes.POINTER(wintypes.HANDLE), wintypes.BOOL,
                                                 wintypes.DWORD]
    _kernel32.ResetEvent.argtypes = [wintypes.HANDLE]
    _kernel32.CloseHandle.argtypes = [wintypes.HANDLE]

    def _create() -> Handle:
        handle = _kernel32.CreateEventW(None, True, False, None)  # manual reset: `take` resets it
        if not handle:
            raise ctypes.WinError(ctypes.get_last_error())
        return handle

    def _take(handle: Handle) -> bool:
        if _kernel32.WaitForSingleObject(handle, 0) != 0:
            return False
        _kernel32.ResetEvent(handle)
        return True

    def _wait(handles: List[Handle], timeout: Optional[float]) -> None:
        array = (wintypes.HANDLE * len(handles))(*handles)
        milliseconds = 0xFFFFFFFF if timeout is None else int(timeout * 1000)
        _kernel32.WaitForMultipleObjects(len(handles), array, False, milliseconds)

    _close: Callable[[Handle], Any] = _kernel32.CloseHandle
else:
    # Through getattr: older type stubs do not know eventfd (Python 3.10).
    _eventfd: Callable[[int, int], int] = getattr(os, "eventfd")
    _eventfd_read: Callable[[int], int] = getattr(os, "eventfd_read")
    _FLAGS: int = getattr(os, "EFD_NONBLOCK") | getattr(os, "EFD_CLOEXEC")

    def _create() -> Handle:
        return _eventfd(0, _FLAGS)

    def _take(fd: Handle) -> bool:
        try:
            return _eventfd_read(fd) > 0
        except BlockingIOError:
            return False

    def _wait(fds: List[Handle], timeout: Optional[float]) -> None:
        poller = select.poll()  # not select(): descriptors may be above its limit of 1024
        for fd in fds:
            poller.register(fd, select.POLLIN)
        poller.poll(None if timeout is None else int(timeout * 1000))

    _close = os.close


class HostEvents:
    """The three events a run waits for, made for this process and released by `close`."""

    def __init__(self) -> None:
        self.handles: Dict[str, Handle] = {}
        try:
            for name in NAMES:
                self.handles[name] = _create()
        except OSError:
            self.close()
            raise

    def take(self, name: str) -> bool:
        """True if the event had fired; it is reset."""
        return _take(self.handles[name])

    def wait(self, names: Sequence[str], timeout: Optional[float]) -> Set[str]:
        """Blocks until one of the events fires or `timeout` seconds pass; returns the fired ones, reset."""
        fired = {name for name in names if self.take(name)}
        if not fired:
            _wait([self.handles[name] for name in names], timeout)
            fired = {name for name in names if self.take(name)}
        return fired

    async def wait_async(self, names: Sequence[str], timeout: Optional[float]) -> Set[str]:
        """`wait` for asyncio."""
        fired = {name for name in names if self.take(name)}
        if fired:
            return fired
        loop = asyncio.get_running_loop()
        if sys.platform == "win32":
            return await loop.run_in_executor(None, self.wait, names, timeout)
        ready: "asyncio.Future[None]" = loop.create_future()

        def wake() -> None:
            if not ready.done():
                ready.set_result(None)

        fds = [self.handles[name] for name in names]
        for fd in fds:
            loop.add_reader(fd, wake)
        try:
            await asyncio.wait_for(ready, timeout)
        except asyncio.TimeoutError:
            pass
        finally:
            for fd in fds:
                loop.remove_reader(fd)
        return {name for name in names if self.take(name)}

    def close(self) -> None:
        """Releases the events."""
        for handle in self.handles.values():
            _close(handle)
        self.handles = {}
