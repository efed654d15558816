#!/usr/bin/python3
"""Prints what network_info should answer for the current network namespace, read with iproute2's JSON
output (`ip -j addr`, `ip -j route show table all default`) and Python's ipaddress module: the interfaces
that are up and running and hold an address, in the kernel's link order, with the gateways of their
default routes."""
import ipaddress
import json
import socket
import subprocess


def ip_json(*args):
    return json.loads(subprocess.run(["ip", "-j", *args], check=True, capture_output=True, text=True).stdout or "[]")


def default_gateways(family):
    gateways = {}
    for route in ip_json(family, "route", "show", "table", "all", "default"):
        if route.get("type", "unicast") != "unicast":
            continue
        hops = route.get("nexthops") or [route]
        for hop in hops:
            if "gateway" in hop and "dev" in hop:
                listed = gateways.setdefault(hop["dev"], [])
                text = str(ipaddress.ip_address(hop["gateway"]))
                if text not in listed:
                    listed.append(text)
    return gateways


def main():
    v4_gateways = default_gateways("-4")
    v6_gateways = default_gateways("-6")
    interfaces = []
    for link in ip_json("addr"):
        flags = link.get("flags", [])
        # ip writes NO-CARRIER for an interface that is up but not running.
        if "UP" not in flags or "NO-CARRIER" in flags:
            continue
        addresses = []
        for family, name in (("inet", "IPv4"), ("inet6", "IPv6")):
            for entry in link.get("addr_info", []):
                if entry["family"] != family:
                    continue
                network = ipaddress.ip_interface(f"{entry['local']}/{entry['prefixlen']}")
                item = {
                    "address": str(network.ip),
                    "netmask": str(network.netmask),
                    "family": name,
                    "cidr": f"{network.ip}/{entry['prefixlen']}",
                }
                if family == "inet6":
                    item["scopeid"] = link["ifindex"] if network.ip.is_link_local else 0
                addresses.append(item)
        if not addresses:
            continue
        mac = link.get("address", "")
        interfaces.append({
            "name": link["ifname"],
            "mac": mac if len(mac) == 17 and link.get("link_type") != "none" else "00:00:00:00:00:00",
            "internal": "LOOPBACK" in flags,
            "addresses": addresses,
            "gateways": v4_gateways.get(link["ifname"], []) + v6_gateways.get(link["ifname"], []),
        })
    print(json.dumps({"hostname": socket.gethostname(), "interfaces": interfaces}, separators=(",", ":")))


main()
