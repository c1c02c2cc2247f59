"""What the live view's server lets through: the Host every request names, the Origin of
every request that changes something (or opens the update stream), the token of a
server reachable from other machines, and the run files a download may name.

A Host that is a name other than localhost or this machine's own is refused: that is how
a page of another site reaches a local server through DNS rebinding. An IP literal
cannot be rebound, so any is accepted, with the server's port.
"""
import hmac
import ipaddress
import os
import socket
from pathlib import Path
from typing import Iterable, Optional, Tuple, Union

# What a run writes into the storage folder; nothing else there is served.
RUN_FILES = ("BasisSet.spc", "irref.spc", "irdata.spc", "irdata_ifg.spc", "irdata.cgm", "raw.cgm", "zvkDLL.log")
SPC_FILES = tuple(name for name in RUN_FILES if not name.endswith(".log"))

LOOPBACK = "127.0.0.1"
IPAddress = Union[ipaddress.IPv4Address, ipaddress.IPv6Address]


def is_loopback(address: str) -> bool:
    ip = _ip(address)
    return address == "localhost" or (ip is not None and ip.is_loopback)


def _ip(text: str) -> Optional[IPAddress]:
    try:
        return ipaddress.ip_address(text)
    except ValueError:
        return None


def split_host(host: str) -> Optional[Tuple[str, Optional[int]]]:
    """('name', port) of a Host header, port None when absent; None when malformed."""
    if host.startswith("["):
        name, bracket, rest = host[1:].partition("]")
        if not bracket or (rest and not rest.startswith(":")):
            return None
        port = rest[1:] if rest else None
    else:
        name, colon, port = host.partition(":")
        if not colon:
            port = None
    if port is not None and not (port.isdigit() and 0 < int(port) < 65536):
        return None
    return name.lower().rstrip("."), int(port) if port else None


class Checks:
    """The checks of one server, bound to `address` on `port`; `token` None: none asked."""

    def __init__(self, address: str, port: int, token: Optional[str] = None,
                 names: Iterable[str] = ()):
        self.port, self.token = port, token
        self.names = {"localhost"}
        if not is_loopback(address):
            self.names.update(n.lower() for n in (socket.gethostname(), socket.getfqdn(), *names))

    def host_ok(self, host: Optional[str]) -> bool:
        parts = split_host(host or "")
        if parts is None:
            return False
        name, port = parts
        if (port or 80) != self.port:
            return False
        return name in self.names or _ip(name) is not None

    def origin_ok(self, origin: Optional[str], host: Optional[str]) -> bool:
        """The page that sent the request is this server's own."""
        return origin is not None and host is not None and self.host_ok(host) and \
            origin.lower() == f"http://{host.lower()}"

    def token_ok(self, given: Optional[str]) -> bool:
        return self.token is None or (given is not None and
                                      hmac.compare_digest(given.encode(errors="replace"), self.token.encode()))


def run_file(folder: Path, name: str) -> Optional[Path]:
    """The run file `name` in `folder`, or None: only the run's own file names, each a regular
    file directly in the folder (a link pointing elsewhere is not followed)."""
    if name not in RUN_FILES:
        return None
    path = Path(folder) / name
    try:
        real, base = os.path.realpath(path), os.path.realpath(folder)
        if os.path.dirname(real) != base or not os.path.isfile(real):
            return None
    except OSError:
        return None
    return path
