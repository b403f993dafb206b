#!/usr/bin/python3
"""SMTP server for the mail tests: Debian's aiosmtpd on a loopback address.

Prints "PORT <n>" once it answers, writes one JSON line per accepted message to the
record file, and stops when its standard input ends.
"""
import argparse
import email
import email.header
import email.policy
import json
import logging
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Recorder:
    def __init__(self, path, implicit_tls):
        self.path = path
        self.implicit_tls = implicit_tls

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or b""
        msg = email.message_from_bytes(raw, policy=email.policy.compat32)
        subject = msg.get("Subject", "")
        decoded = str(email.header.make_header(email.header.decode_header(subject)))
        record = {
            "helo": session.host_name,
            "tls": self.implicit_tls or session.ssl is not None,
            "login": getattr(session, "orvitane_login", None),
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "content_hex": raw.hex(),
            "subject_decoded": decoded,
        }
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        return "250 2.0.0 Message accepted"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (
            isinstance(auth_data, LoginPassword)
            and auth_data.login == user.encode()
            and auth_data.password == password.encode()
        )
        if ok:
            session.orvitane_login = user
        return AuthResult(success=ok)

    return authenticate


def free_port(host):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["plain", "starttls", "implicit"], default="plain")
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--record", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password", default="")
    a = p.parse_args()
    # Refused handshakes are part of the tests; their tracebacks are noise.
    for name in ("mail.log", "asyncio"):
        logging.getLogger(name).setLevel(logging.CRITICAL)

    tls = None
    if a.mode != "plain":
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(a.cert, a.key)

    kwargs = {
        # A fixed name: the default would ask the resolver for this machine's FQDN.
        "server_hostname": "smtp.orvitane.test",
        "ready_timeout": 30.0,
    }
    if a.mode == "starttls":
        kwargs.update(tls_context=tls, require_starttls=True)
    elif a.mode == "implicit":
        kwargs["ssl_context"] = tls
    if a.user:
        kwargs["authenticator"] = make_authenticator(a.user, a.password)
        # aiosmtpd counts only STARTTLS as encryption; with implicit TLS or on plain
        # loopback the client decides whether it may send credentials.
        kwargs["auth_require_tls"] = a.mode == "starttls"

    handler = Recorder(a.record, a.mode == "implicit")
    last = None
    for _ in range(10):
        port = free_port(a.bind)
        controller = Controller(handler, hostname=a.bind, port=port, **kwargs)
        try:
            controller.start()
            break
        except Exception as e:  # the port was taken in between: try another
            last = e
            controller = None
    if controller is None:
        print("ERROR", last, flush=True)
        return 1

    print("PORT", port, flush=True)
    try:
        sys.stdin.read()
    finally:
        controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
