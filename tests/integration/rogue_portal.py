#!/usr/bin/python3
"""A hostile iSCSI discovery portal for the lab: anyone on the storage LAN.

  rogue_portal.py --address A [--port P] --log FILE --ready FILE

It takes every login, asks for CHAP whenever it is offered (or, while a
file LOG.none exists, answers that it wants no authentication) (so a CHAP
response, an MD5 of the secret one can crack offline, is sent to it), answers
SendTargets with a target of its own, and writes one JSON line per login
request to the log: the keys the initiator sent (a CHAP response's value is
logged only as its length). An empty log after a test is the proof that
nothing reached it. Ends on SIGTERM.
"""
import argparse
import json
import os
import secrets
import signal
import socket
import struct
import sys
import threading


def recv_all(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_pdu(conn):
    bhs = recv_all(conn, 48)
    length = int.from_bytes(bhs[5:8], "big")
    data = recv_all(conn, length + (4 - length % 4) % 4)[:length]
    return bhs, data


def keys_of(data):
    out = {}
    for kv in data.split(b"\0"):
        if b"=" in kv:
            k, v = kv.split(b"=", 1)
            out[k.decode(errors="replace")] = v.decode(errors="replace")
    return out


def send_pdu(conn, bhs, text):
    data = b"".join(k.encode() + b"=" + v.encode() + b"\0" for k, v in text)
    bhs = bytearray(bhs)
    bhs[5:8] = len(data).to_bytes(3, "big")
    conn.sendall(bytes(bhs) + data + b"\0" * ((4 - len(data) % 4) % 4))


def serve(conn, address, port, log, lock):
    stat_sn = 1
    chap_asked = False
    try:
        while True:
            req, data = read_pdu(conn)
            keys = keys_of(data)
            op = req[0] & 0x3F
            cmd_sn = struct.unpack(">I", req[24:28])[0]
            rsp = bytearray(48)
            rsp[16:20] = req[16:20]
            rsp[24:28] = struct.pack(">I", stat_sn)
            stat_sn += 1
            rsp[28:32] = struct.pack(">I", cmd_sn + 1)
            rsp[32:36] = struct.pack(">I", cmd_sn + 16)
            if op == 0x03:  # login
                logged = {k: ("<%d characters>" % len(v) if k == "CHAP_R" else v) for k, v in keys.items()}
                with lock:
                    log.write(json.dumps({"op": "login", "keys": logged}) + "\n")
                    log.flush()
                rsp[0] = 0x23
                rsp[8:14] = req[8:14]
                rsp[14:16] = b"\0\1"
                rsp[28:32] = struct.pack(">I", cmd_sn)
                answer = []
                transit = req[1] & 0x80
                if "AuthMethod" in keys:
                    offered = keys["AuthMethod"].split(",")
                    method = "CHAP" if "CHAP" in offered else offered[0]
                    if os.path.exists(log.name + ".none"):
                        method = "None"
                    answer.append(("AuthMethod", method))
                    chap_asked = method == "CHAP"
                    if chap_asked:
                        transit = 0  # stay in security negotiation for the challenge
                elif "CHAP_A" in keys and chap_asked:
                    answer += [("CHAP_A", "5"), ("CHAP_I", "1"), ("CHAP_C", "0x" + secrets.token_hex(16))]
                    transit = 0
                else:
                    for k, v in keys.items():
                        if k not in ("InitiatorName", "InitiatorAlias", "SessionType", "TargetName", "CHAP_N",
                                     "CHAP_R", "CHAP_I", "CHAP_C"):
                            answer.append((k, v.split(",")[0]))
                # Grant the stage change asked for (or none while challenging).
                rsp[1] = (req[1] & 0x0F if transit else req[1] & 0x0C) | transit
                send_pdu(conn, rsp, answer)
            elif op == 0x04:  # text: SendTargets
                rsp[0] = 0x24
                rsp[1] = 0x80
                rsp[20:24] = b"\xff\xff\xff\xff"
                send_pdu(conn, rsp, [("TargetName", "iqn.2026-12.test.rogue:collector"),
                                     ("TargetAddress", "%s:%d,1" % (address, port))])
            elif op == 0x06:  # logout
                rsp[0] = 0x26
                rsp[1] = 0x80
                send_pdu(conn, rsp, [])
                return
            else:
                return
    except (EOFError, OSError):
        return
    finally:
        conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", required=True)
    ap.add_argument("--port", type=int, default=3260)
    ap.add_argument("--log", required=True)
    ap.add_argument("--ready", required=True)
    o = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((o.address, o.port))
    listener.listen(8)
    lock = threading.Lock()
    with open(o.log, "a", encoding="utf-8") as log:
        with open(o.ready, "w", encoding="utf-8") as ready:
            ready.write(str(os.getpid()))
        while True:
            conn, _ = listener.accept()
            with lock:
                log.write(json.dumps({"op": "connect"}) + "\n")
                log.flush()
            threading.Thread(target=serve, args=(conn, o.address, o.port, log, lock), daemon=True).start()


if __name__ == "__main__":
    main()
