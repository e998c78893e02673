#!/usr/bin/python3
# A small OCPP 1.6 (or, with --version 2.0.1, OCPP 2.0.1) central system on python3-websockets, strict about WebSocket control frames:
# its keepalive pings the station and closes with 1011 when the matching pong does not come, and
# it checks every pong the station sends against the pings it sent. With --meet it also aims
# bursts of pings at the moments the station's own keepalive ping is due, so that the two meet.
#
# Events are JSON lines on standard output ("ev" names the event):
#   listening {port}                 the server is up
#   upgrade {path, authorization}    an opening handshake (authorization: the header or null)
#   open / closed {code, reason}     a connection opened / ended
#   call {action}                    a CALL of the station (answered)
#   stationPing {}                   the station pinged
#   pong {ok, data}                  a pong of the station; ok: it carries a payload we pinged with
#   burst {pings}                    pings sent in one burst aimed at the station's ping
# The server stops when standard input closes.
import argparse
import asyncio
import datetime
import json
import logging
import os
import ssl
import sys
import threading
import time

import websockets
import websockets.frames

OP_PING = int(websockets.frames.Opcode.PING)
OP_PONG = int(websockets.frames.Opcode.PONG)


def emit(ev, **members):
    members["ev"] = ev
    sys.stdout.write(json.dumps(members) + "\n")
    sys.stdout.flush()


class FrameWatch(logging.Handler):
    """Sees every frame through the library's debug log: "< %s" received, "> %s" sent."""

    def __init__(self, peer):
        super().__init__(logging.DEBUG)
        self.peer = peer

    def emit(self, record):
        frame = record.args[0] if isinstance(record.args, tuple) and record.args else None
        if not hasattr(frame, "opcode") or not hasattr(frame, "data") or not isinstance(record.msg, str):
            return
        opcode = int(frame.opcode)
        if record.msg.startswith(">") and opcode == OP_PING:
            self.peer.sent_pings.add(bytes(frame.data))
        elif record.msg.startswith("<") and opcode == OP_PONG:
            data = bytes(frame.data)
            ok = data in self.peer.sent_pings
            self.peer.sent_pings.discard(data)
            emit("pong", ok=ok, data=data.hex())
        elif record.msg.startswith("<") and opcode == OP_PING:
            self.peer.station_ping_at = time.monotonic()
            emit("stationPing")


class Peer:
    def __init__(self, args):
        self.args = args
        self.sent_pings = set()
        self.station_ping_at = None

    async def upgrade(self, path, headers):
        emit("upgrade", path=path, authorization=headers.get("Authorization"))
        return None

    async def meet(self, ws):
        """Before each station ping that is due, pings back to back until it came."""
        interval = self.args.station_interval
        while ws.open:
            seen = self.station_ping_at
            if seen is None:
                await asyncio.sleep(0.05)
                continue
            await asyncio.sleep(max(0.0, seen + interval - self.args.lead - time.monotonic()))
            end = seen + interval + self.args.lead
            pings = 0
            while ws.open and self.station_ping_at == seen and time.monotonic() < end:
                try:
                    waiter = await ws.ping(os.urandom(4))
                    await asyncio.wait_for(waiter, 0.5)
                except (asyncio.TimeoutError, websockets.ConnectionClosed):
                    break
                pings += 1
            emit("burst", pings=pings)
            while ws.open and self.station_ping_at == seen:
                await asyncio.sleep(0.01)

    async def serve(self, ws, path):
        emit("open", path=path)
        meeting = asyncio.ensure_future(self.meet(ws)) if self.args.meet else None
        try:
            async for text in ws:
                message = json.loads(text)
                if not isinstance(message, list) or len(message) != 4 or message[0] != 2:
                    continue
                _, unique, action, _ = message
                emit("call", action=action)
                now = datetime.datetime.now(datetime.timezone.utc).isoformat()
                if action == "BootNotification":
                    payload = {"status": "Accepted", "currentTime": now, "interval": 300}
                elif action == "Heartbeat":
                    payload = {"currentTime": now}
                elif action in ("StatusNotification", "DiagnosticsStatusNotification",
                                "FirmwareStatusNotification", "SecurityEventNotification",
                                "NotifyEvent", "NotifyReport", "MeterValues"):
                    payload = {}
                else:
                    await ws.send(json.dumps([4, unique, "NotImplemented", "", {}]))
                    continue
                await ws.send(json.dumps([3, unique, payload]))
        except websockets.ConnectionClosed:
            pass
        finally:
            if meeting is not None:
                meeting.cancel()
            emit("closed", code=ws.close_code, reason=ws.close_reason)

    async def run(self):
        context = None
        if self.args.cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.args.cert, self.args.key)
        stop = asyncio.get_running_loop().create_future()
        loop = asyncio.get_running_loop()

        def wait_input():
            sys.stdin.read()
            loop.call_soon_threadsafe(lambda: stop.done() or stop.set_result(None))

        threading.Thread(target=wait_input, daemon=True).start()
        async with websockets.serve(self.serve, "127.0.0.1", 0, subprotocols=["ocpp" + self.args.version],
                                    process_request=self.upgrade, ssl=context,
                                    ping_interval=self.args.ping_interval,
                                    ping_timeout=self.args.ping_timeout) as server:
            emit("listening", port=server.sockets[0].getsockname()[1])
            await stop


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", default="1.6", choices=["1.6", "2.0.1"])
    parser.add_argument("--ping-interval", type=float, default=1.0)
    parser.add_argument("--ping-timeout", type=float, default=2.0)
    parser.add_argument("--meet", action="store_true")
    parser.add_argument("--station-interval", type=float, default=1.0)
    parser.add_argument("--lead", type=float, default=0.02)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    peer = Peer(args)
    logger = logging.getLogger("websockets.server")
    logger.setLevel(logging.DEBUG)
    logger.addHandler(FrameWatch(peer))
    logger.propagate = False
    asyncio.run(peer.run())


if __name__ == "__main__":
    main()
