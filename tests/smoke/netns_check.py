"""Fails when the suite is not isolated: only loopback may be up."""
import socket
import sys

names = [name for _, name in socket.if_nameindex()]
if names != ["lo"]:
    sys.exit(f"tests must run in a private network namespace, found interfaces {names}")
print("isolated: only", names)
