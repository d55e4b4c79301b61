"""A local SMTP server for the mail tests, built on aiosmtpd.

Listens on 127.0.0.1 only, on a port the kernel chooses, and prints
"PORT <n>" on its first output line once it accepts connections. Every
accepted message is written as one JSON file into the mailbox folder:
envelope sender, recipients, the raw message (base64), whether the session
ran over TLS and which AUTH mechanism and login it used.

Run it with Debian's interpreter (/usr/bin/python3), which sees aiosmtpd.
"""

import argparse
import asyncio
import base64
import json
import os
import socket
import ssl
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Mailbox:
    def __init__(self, folder, refused_recipients, stall_after_data=False):
        self.folder = folder
        self.refused = set(refused_recipients)
        self.stall_after_data = stall_after_data
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused:
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        transport = server.transport
        over_tls = session.ssl is not None or (
            transport is not None and transport.get_extra_info("ssl_object") is not None)
        auth = getattr(session, "kwx_auth", None) or {}
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "data": base64.b64encode(envelope.original_content or envelope.content).decode("ascii"),
            "tls": bool(over_tls),
            "auth_mechanism": auth.get("mechanism", ""),
            "auth_login": auth.get("login", ""),
        }
        name = ("stalled-%04d.json" if self.stall_after_data else "mail-%04d.json") % self.count
        temporary = os.path.join(self.folder, name + ".part")
        with open(temporary, "w", encoding="utf-8") as out:
            json.dump(record, out)
        os.replace(temporary, os.path.join(self.folder, name))
        if self.stall_after_data:
            # The client waits for a reply that never comes; it ends when
            # the client gives up and closes the connection.
            await asyncio.Event().wait()
        return "250 Message accepted"


def make_authenticator(login, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword):
            given_login = auth_data.login.decode("utf-8", "replace")
            given_password = auth_data.password.decode("utf-8", "replace")
        else:
            return AuthResult(success=False, handled=False)
        ok = given_login == login and given_password == password
        if ok:
            session.kwx_auth = {"mechanism": mechanism, "login": given_login}
        # handled=False lets the server send its own 535 reply on a refusal.
        return AuthResult(success=ok, handled=False)
    return authenticate


def tls_context(certificate, key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(certificate, key)
    return context


async def serve(arguments):
    handler = Mailbox(arguments.mailbox, arguments.refuse_rcpt, arguments.stall_after_data)
    options = {"hostname": "kwx-test-smtp", "auth_require_tls": False}
    if arguments.auth:
        login, password = arguments.auth.split(":", 1)
        options["authenticator"] = make_authenticator(login, password)
        options["auth_required"] = True
    context = None
    if arguments.mode != "plain":
        context = tls_context(arguments.cert, arguments.key)
    if arguments.mode == "starttls":
        options["tls_context"] = context
        options["require_starttls"] = True

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(handler, **options),
        sock=listener,
        ssl=context if arguments.mode == "tls" else None)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


def exit_when_parent_goes():
    # The test fixture holds our standard input open; when it ends (also when
    # the test program crashes) the server ends with it.
    def watch():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            os._exit(0)
    threading.Thread(target=watch, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mailbox", required=True)
    parser.add_argument("--mode", choices=["plain", "starttls", "tls"], default="plain")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--auth", help="LOGIN:PASSWORD; AUTH becomes required")
    parser.add_argument("--refuse-rcpt", action="append", default=[])
    parser.add_argument("--stall-after-data", action="store_true",
                        help="take the message after DATA, then never reply")
    arguments = parser.parse_args()
    exit_when_parent_goes()
    try:
        asyncio.run(serve(arguments))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
