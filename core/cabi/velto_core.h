/*
 * libvelto_core: the only door into Velto's core library.
 *
 * Conventions shared by every call:
 *
 * - Strings passed in are NUL-terminated UTF-8. A null pointer reads as the empty string; each
 *   invalid UTF-8 sequence reads as U+FFFD. The library never keeps or frees a caller's string.
 * - A call that returns `char*` returns a *result text*: compact JSON, NUL-terminated UTF-8,
 *   newly allocated, never a null pointer. The caller owns it and must hand it back exactly
 *   once to velto_free(); no other release is allowed. A result that cannot be produced at all
 *   reads `null`.
 * - Failures never cross this interface as anything but a result text or a result code
 *   (0 success, negative values listed with each call that returns one). Inside result texts a
 *   failure is a member "error" holding a human-readable message, and beside it a member
 *   "code" holding one word of the table below. Callers decide on "code", never on "error":
 *   the message may be reworded or translated, the codes stay.
 * - In objects built member by member, members appear in byte order of their names; results
 *   that are fixed records keep the order documented at their call.
 * - Every call may be made from any thread, also from several at once. There is no
 *   initialisation call: any call may be the first.
 * - A fingerprint is the SHA-256 of a certificate as 64 lower-case hex digits. Its short form,
 *   for people to compare between two screens, is its first 16 digits in four groups of four
 *   joined by single spaces: "a1b2c3d4e5f60718…" reads "a1b2 c3d4 e5f6 0718". Both the agent
 *   and the controller show exactly this.
 * - QUIC connections end after 30 seconds of silence. For tests, the environment variable
 *   VELTO_IDLE_TIMEOUT_MS (a positive whole number of milliseconds, at most a day; anything
 *   else is ignored) replaces that; it is read when velto_serve_start starts a service and at
 *   each velto_connect. A controller's session never falls silent while both ends live: it
 *   sends a keep-alive probe after 0.5 s without traffic, and counts the agent as lost once
 *   it has heard nothing from it for 2 s (see velto_session_state).
 *
 * Error codes: every failure in a result text carries exactly one of these in "code".
 *
 *   code              meaning                                             returned by
 *   ----------------  --------------------------------------------------  -----------------
 *   bad_address       the address is not an IP address and port            velto_connect
 *   identity          the device identity cannot be read, created or used  velto_identity,
 *                     (damaged files, permissions, an unusable key)        velto_serve_start,
 *                                                                          velto_connect
 *   trust_file        the trust file cannot be read, parsed or written     velto_trust_list,
 *                                                                          velto_connect
 *   bind              the agent's port is taken or cannot be bound         velto_serve_start
 *   unreachable       the network offers no way to the address (no route,  velto_connect
 *                     no socket of its address family)
 *   timeout           the agent did not answer in time                     velto_connect
 *   tls               the TLS handshake failed (an alert was sent or       velto_connect
 *                     received)
 *   refused           the agent refused this device or closed the          velto_connect
 *                     connection before the session was authorised
 *   pin_required      the agent does not trust this device yet: call       velto_connect
 *                     again with the PIN shown on the agent
 *   pin_wrong         pairing refused: wrong PIN (or a proof that failed)  velto_connect
 *   locked_out        pairing refused for a while after too many wrong     velto_connect
 *                     PINs; "error" says how long
 *   agent_unverified  the agent failed this device's check of who it is    velto_connect
 *                     (a changed key, a wrong proof: a possible
 *                     man in the middle)
 *   protocol          the agent sent a malformed or unexpected message,    velto_connect
 *                     or broke the transport's rules
 *   no_data_dir       no data directory: none was set, and neither         velto_identity,
 *                     VELTO_HOME nor HOME is                               velto_serve_start,
 *                                                                          velto_connect,
 *                                                                          velto_trust_list
 *   legacy_pairing    the agent knows only the older, weaker pairing and   velto_connect
 *                     the person has not agreed to it for this attempt
 *                     (see velto_connect_legacy); nothing derived from
 *                     the PIN was sent
 *   pairing_aborted   a share of the PIN exchange was malformed or no      velto_connect
 *                     valid point, so the exchange stopped before any PIN
 *                     was tested
 *   internal          anything else (out of memory, no random numbers)     any of them
 *
 * velto_connect_legacy returns what velto_connect does.
 *
 * Codes are only ever added to this table, never renamed or reused.
 */
#pragma once

#if defined(__GNUC__)
#define VELTO_EXPORT __attribute__((visibility("default")))
#else
#define VELTO_EXPORT
#endif

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Sets the data directory where the device identity ("identity/cert.pem", "identity/key.pem")
 * and the trust file live, replacing any directory set earlier. Every later lookup of the
 * data directory uses it; files already open keep their paths. A null pointer or an empty
 * string changes nothing. Nothing is created or examined on disk here.
 *
 * Without this call the data directory is $VELTO_HOME (even when empty: the working
 * directory), else $HOME/.velto. With neither set there is none: every call that needs the
 * data directory fails with "no data directory: HOME is not set (set HOME or VELTO_HOME)"
 * (velto_trust_remove and velto_trust_rename with -1) and writes nothing anywhere.
 */
VELTO_EXPORT void velto_set_data_dir(const char* path);

/*
 * This device's identity as peers see it. `name` is the device name; a null pointer or an
 * empty string means none is given, and the host name is used instead.
 *
 * Loads the certificate and key from the data directory, creating them (and the directory)
 * first when either file is missing; a new pair means a new fingerprint.
 *
 * Returns a result text, freed with velto_free():
 *   success: {"fingerprint":"<64 lower-case hex digits>","name":"<device name>","os":"linux"}
 *            with the members in exactly this order;
 *   failure: {"code":"identity","error":"<message>"}, the message for example
 *            "bad cert.pem", "bad key.pem", "unknown or invalid key format", or an
 *            operating-system error such as "Permission denied (os error 13)". Damaged files
 *            are never replaced.
 */
VELTO_EXPORT char* velto_identity(const char* name);

/*
 * Releases a result text returned by this library. A null pointer is ignored. Each result
 * text must be released exactly once; the pointer is invalid afterwards.
 */
VELTO_EXPORT void velto_free(char* text);

/*
 * Switches this computer's agent service on: a discovery responder on UDP 45300 (its own
 * thread) and the agent server on UDP 45400, which accepts controllers over QUIC, pairs new
 * ones with the PIN and injects their input. `name` is the announced device name (null or
 * empty: the host name); `pin` is the pairing PIN (null or empty: six random decimal digits
 * from the cryptographic random source). A PIN drawn here is replaced by a new one after every
 * successful pairing and whenever five wrong PINs in a row start the pairing lockout (see
 * velto_serve_status); a PIN given here never changes. The service keeps the data directory
 * set at this moment for its trust file. Returns once the server listens (the responder starts
 * then); a server that cannot bind its port is reported as a failure and nothing is left running. A
 * responder that cannot bind its port leaves the service running without discovery; later
 * failures are not reported here. The server listens on IPv6 and IPv4 (IPv4 alone where the
 * system has no IPv6). When a controller's session ends for any reason (it left, vanished
 * past the idle timeout, was disconnected here, or the service stopped), the mouse buttons
 * it pressed and did not release are released.
 *
 * Input: VELTO_INPUT=portal|x11|dry decides where input goes; otherwise the desktop's
 * RemoteDesktop portal when the session is Wayland (XDG_SESSION_TYPE=wayland or WAYLAND_DISPLAY
 * set) and the session bus offers it, else the X display (XTest) when DISPLAY opens, else
 * nowhere (events are only logged). With the portal, this call waits until the desktop has
 * answered its consent dialog (at most 3 minutes); a refusal, a missing portal or a later
 * revocation leaves the service running without input. Discovery advertises the capability
 * "input" only when input reaches the desktop at the start.
 *
 * Returns a result text, freed with velto_free():
 *   started: {"fingerprint":"<hex>","input":"portal"|"x11"|"dry","input_error":"<why>",
 *             "name":"<name>","ok":true,"os":"linux","pin":"<pin>","portal_version":<n>}
 *            where "input_error" is present only while input does not reach the desktop as it
 *            should (no portal, consent refused or revoked, no display, only XWayland), and
 *            "portal_version" only with the portal, once it answered (1: the desktop asks at
 *            every switch-on; 2 or later: its consent is kept in the data directory);
 *   already running (arguments ignored):
 *            {"already":true,"fingerprint":"<hex>","name":"<running name>","ok":true,
 *             "pin":"<the running service's PIN as it is now>"}
 *   failure: {"code":"<code>","error":"<message>","ok":false}, code "identity", "bind"
 *            (the control port is taken) or "internal"
 */
VELTO_EXPORT char* velto_serve_start(const char* name, const char* pin);

/*
 * The agent service's state. Never waits on the network. Returns a result text, freed with
 * velto_free():
 *   running:     {"fingerprint":"<this computer's fingerprint>","input":"portal"|"x11"|"dry",
 *                 "input_error":"<why>","name":"<name>",
 *                 "peer":"<controller name>"|null,"peer_fp":"<controller fingerprint>"|null,
 *                 "pin":"<the PIN as it is now>","pin_changed":"pairing"|"lockout"|null,
 *                 "pin_changes":<count>,"portal_version":<n>,"running":true}
 *                where peer and peer_fp name a controller whose session is still open: of
 *                those connected, the one authorised most recently. When it leaves, the one
 *                before it that is still connected is named; null when none is connected.
 *                The input members are those of velto_serve_start's result as they stand now
 *                (the desktop may have revoked the portal's consent since).
 *                pin_changes counts how often the service has replaced its PIN since it
 *                started (a caller that saw a smaller count shows that the PIN changed), and
 *                pin_changed says why it did last: a successful pairing or the lockout (null
 *                before the first change);
 *   not running: {"running":false}
 */
VELTO_EXPORT char* velto_serve_status(void);

/*
 * Stops the agent service: the responder ends within about half a second, the server and
 * every connection it accepted are closed. Waits only for the server to let go of its port,
 * so a new start can bind it at once.
 * Returns 0 when a service was stopped, -2 when none was running.
 */
VELTO_EXPORT int32_t velto_serve_stop(void);

/*
 * Ends every session of the controller whose fingerprint is exactly `fingerprint` (byte for
 * byte) on the running agent service: the person at this computer chose to disconnect it.
 * Its connections are closed at once and its held buttons released; the status stops naming
 * it before this returns. The controller learns that it was disconnected here, not lost
 * (velto_session_state returns -4 there), so it does not reconnect by itself. Its trust is
 * unchanged: it may connect again later. Returns promptly, without waiting on the network.
 * Returns 0 when at least one session was ended, -2 when no service runs or no session of
 * that controller is open.
 */
VELTO_EXPORT int32_t velto_serve_disconnect(const char* fingerprint);

/*
 * Opens the controller session with the agent at `addr` ("1.2.3.4:45400" or "[::1]:45400",
 * the port from 1 to 65535; host names are refused), presenting the device name `name` (null or empty: the host name).
 * `pin` (null or empty: none) is needed only when the agent does not trust this device yet;
 * after pairing both sides keep each other in their trust files. Blocks until connected or
 * failed; a successful connect replaces any earlier session, a failed one leaves it alone.
 *
 * Pairing runs the PIN exchange, in which the agent proves that it knows the PIN before this
 * device proves anything, so an impostor answering in the agent's name learns nothing about
 * the PIN. An agent that speaks only the older pairing, whose proof an impostor can turn into
 * the PIN, is never sent that proof by this call: it fails with "этот компьютер поддерживает
 * только старый, менее надёжный пейринг — нужно согласие" instead, and only
 * velto_connect_legacy() pairs with it.
 *
 * Returns a result text, freed with velto_free():
 *   connected: {"ok":true,"server_fp":"<agent fingerprint>","server_name":"<agent name>"}
 *   failure:   {"code":"<code>","error":"<message>","ok":false}, for example
 *              {"code":"bad_address","error":"bad addr","ok":false},
 *              {"code":"pin_required","error":"требуется PIN для пейринга",...},
 *              {"code":"pin_wrong","error":"пейринг не прошёл (PIN/MITM)",...} (a wrong PIN,
 *              or not the computer it claims to be),
 *              {"code":"legacy_pairing","error":"<the older-pairing text above>",...},
 *              {"code":"pairing_aborted","error":"пейринг прерван: неверные данные обмена",...},
 *              {"code":"agent_unverified","error":"проверка агента не прошла (MITM?)",...},
 *              or a transport or file error with its code (see the table above).
 *   A failure that comes after the agent presented its certificate (so every one that asks
 *   for a PIN) has more members, so that the PIN dialog can show, before the PIN is typed,
 *   whom it is pairing with:
 *              {"code":"<code>","error":"<message>",
 *               "known_fp":"<fingerprint>","known_name":"<name>",  (only when applicable)
 *               "legacy":true|false,"ok":false,"server_fp":"<agent fingerprint>"}
 *   server_fp is the fingerprint of the certificate the agent presented; legacy is true when
 *   the agent speaks only the older pairing; known_fp and known_name name an agent this device
 *   already trusts at this same address under another fingerprint, that is, the computer's
 *   key has changed (or another one answers in its place). Matching by the computer's name is
 *   left to the caller, who knows the name it discovered (see velto_trust_list).
 * An IPv6 address is reached over IPv6; the agent service listens on both.
 */
VELTO_EXPORT char* velto_connect(const char* addr, const char* name, const char* pin);

/*
 * velto_connect() for an attempt in which the person has agreed to the older, weaker pairing:
 * with an agent that speaks only the older pairing it sends the older PIN proof. With any
 * other agent it does exactly what velto_connect() does. Arguments and results as there.
 */
VELTO_EXPORT char* velto_connect_legacy(const char* addr, const char* name, const char* pin);

/*
 * Closes the session: finishes its stream and waits until the agent has closed the
 * connection, at most about one second (an agent that has vanished is not waited for); then
 * the session is dropped. Returns 0 when a session was closed, -2 when there was none.
 */
VELTO_EXPORT int32_t velto_disconnect(void);

/*
 * The session's state, read without waiting on the network (cheap enough to poll often):
 *    0  a session is open and alive;
 *   -2  no session;
 *   -3  the session has ended from the other side or the network: the agent closed it or
 *       stopped, the idle timeout ended it, or the agent has not been heard for 2 s (a silent
 *       loss: packets dropped, nothing closed). Reconnecting may help;
 *   -4  the person at the agent ended this session (velto_serve_disconnect there): do not
 *       reconnect by yourself.
 * An ended session stays in the slot until velto_disconnect or a new velto_connect; until
 * then velto_input returns -3 for it.
 */
VELTO_EXPORT int32_t velto_session_state(void);

/*
 * Checks that the agent answers. Returns 0 on an answer, -2 without a session, -3 when the
 * ping failed (the session stays until velto_disconnect or a new velto_connect).
 */
VELTO_EXPORT int32_t velto_ping(void);

/*
 * Sends one input event, given as JSON text such as {"t":"Move","dx":3,"dy":-1.5}; returns
 * as soon as it is written, without waiting for the agent. Returns 0 when sent, -1 when the
 * text is not a valid input event (checked first, also without a session), -2 without a
 * session, -3 when sending failed.
 */
VELTO_EXPORT int32_t velto_input(const char* event);

/*
 * Looks for agents on the local network: sends one probe from every IPv4 interface (to its
 * broadcast address and to 255.255.255.255) and one to 127.0.0.1, all on UDP port 45300, then
 * collects answers and announcements for `milliseconds` (the desktop program passes 1000).
 * Blocks the calling thread for that time and up to a few hundred milliseconds more; 0 sends
 * the probes and returns at once with nothing. Several calls may run at the same time.
 *
 * Returns a result text, freed with velto_free(): a JSON array with one object per agent, one
 * per device id (the first datagram of a device wins), in no particular order, members in
 * exactly this order:
 *   {"name":"<device name>","os":"<system word>","ip":"<dotted IPv4 source address>",
 *    "control_port":<port>,"addr":"<ip>:<control_port>"}
 * `addr` is what velto_connect takes. Nothing found gives []. Discovery does not fail.
 */
VELTO_EXPORT char* velto_discover(uint32_t milliseconds);

/*
 * The trusted peers from "trust.json" in the data directory, in ascending byte order of their
 * fingerprints. A missing file lists as empty; a file that cannot be read or parsed gives
 * {"code":"trust_file","error":"<text>"} instead of the list.
 *
 * Returns a result text, freed with velto_free(): a JSON array with one object per peer,
 * members in exactly this order (the peer's last address is not listed):
 *   {"fingerprint":"<64 lower-case hex digits>","name":"<display name>",
 *    "role":"<agent|controller>","added_at":<pairing time, seconds since the Unix epoch>}
 * No peers gives [].
 */
VELTO_EXPORT char* velto_trust_list(void);

/*
 * Revokes the peer whose fingerprint is exactly `fingerprint` (byte for byte: letter case
 * matters), then saves the trust file whether or not such a peer existed. A controller revoked
 * here has to pair again from its next connection on; a session already open is not affected.
 *
 * Returns 0 when the trust file was saved, -1 when it was not (the file exists but cannot be
 * read or parsed, so it is left as it is, or the data directory cannot be created or written);
 * the reason is not reported.
 */
VELTO_EXPORT int32_t velto_trust_remove(const char* fingerprint);

/*
 * Gives the peer whose fingerprint is exactly `fingerprint` the display name `name` (any text,
 * also empty; a null pointer reads as empty), keeping everything else about it, then saves the
 * trust file whether or not such a peer existed.
 *
 * Returns 0 when the trust file was saved, -1 when it was not (as for velto_trust_remove); the
 * reason is not reported.
 */
VELTO_EXPORT int32_t velto_trust_rename(const char* fingerprint, const char* name);

#ifdef __cplusplus
}
#endif
