// Signals that interrupt select: handlers registered here run when a short message arrives on a
// private socket pair that every select of the library also watches; NTSelect adds a thread
// that waits on the console (or other handles) and wakes the select the same way.
#include "base/net/selectsig.h"
#include "base/winport/ntselect.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/port/sockcompat.h"
#include "base/net/sockets.h"
#include "base/runtime/errors.h"
#include "base/port/port_posix.h"
#include "base/winport/secdesc.h"
#include "base/winport/winproc.h"

namespace
{

// Turns messages from other threads and input on console handles into something a socket select
// can wait for. sendSignalMsg writes to one end of the pair; selectWithSignals adds the other end
// to a caller's set and, when it is reported ready, drains it through the handler table. NTSelect
// runs that select on the calling thread while a helper thread waits on the handles and sends
// message 0 to wake it; three events pace the two, one cycle per call. registerSignalHandler makes
// the pair, so it must come first for that wake to reach the select.
constexpr int kMaxHandlers = 10;
constexpr int kMsgLen = 6;
constexpr DWORD kPartialWaitMs = 1000;

struct HandlerEnt {
    int sig;
    sigMsgHandler handler;
};

// The signal pair and its handlers.
int signalActive = 0;
int handlerCount = 0;
HandlerEnt handlerTable[kMaxHandlers];
SOCKET sendEnd = INVALID_SOCKET;
SOCKET recvEnd = INVALID_SOCKET;

// The console-wait thread of NTSelect and its hand-over.
HANDLE selectThread = nullptr;
HANDLE event0 = nullptr;
HANDLE eventX = nullptr;
HANDLE threadEvent = nullptr;
// Shared by the calling thread and the helper. The events order the hand-over: a call sets its
// fields before eventX starts the cycle, and reads stdinReady after threadEvent ends it.
volatile LONG selectRunning = 1;
volatile LONG threadExited = 0;
volatile LONG threadStop = 0;
volatile LONG stdinReady = 0;
qzSockSet *handleSet = nullptr;
// What the caller of NTSelect handed over beside its sets; kept, not used.
void *callerValues[2];

bool isMember(const qzSockSet *set, SOCKET s)
{
    if (set == nullptr)
        return false;
    for (uint32_t i = 0; i < set->count && i < CHAN_SETSIZE; i++)
        if (set->members[i] == static_cast<uint64_t>(s))
            return true;
    return false;
}

void removeMember(qzSockSet *set, uint64_t member)
{
    for (uint32_t i = 0; i < set->count && i < CHAN_SETSIZE; i++)
        if (set->members[i] == member) {
            memmove(&set->members[i], &set->members[i + 1],
                    (set->count - i - 1) * sizeof set->members[0]);
            set->count--;
            return;
        }
}

fd_set *asFdSet(qzSockSet *set)
{
    // Same layout as the system's socket set with room for 2048 members.
    static_assert(sizeof(SOCKET) == sizeof(uint64_t));
    return reinterpret_cast<fd_set *>(set);
}

// One message of 6 bytes; a short arrival is completed from what follows. The bytes read, or
// -1 with the socket error.
int receiveMessage(char *buf)
{
    memset(buf, 0, kMsgLen + 1);
    int got = recv(recvEnd, buf, kMsgLen, 0);
    // A closed sender gives 0 and sets no error, so one is set here; otherwise drain could pick up
    // an old WSAEWOULDBLOCK and report a normal end.
    if (got == 0) {
        WSASetLastError(WSAECONNRESET);
        return -1;
    }
    if (got == SOCKET_ERROR)
        return -1;
    // The pair is a byte stream, so a message may come in pieces: after 2 bytes the next recv asks
    // for 4. Giving up at the first would-block would leave the rest to be read as the start of
    // the next message.
    while (got < kMsgLen) {
        int more = recv(recvEnd, buf + got, kMsgLen - got, 0);
        if (more > 0) {
            got += more;
            continue;
        }
        if (more == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK &&
            qzSockWaitReadable_(recvEnd, kPartialWaitMs) > 0)
            continue;
        break; // the sender wrote less: take what came
    }
    return got;
}

// Reads and dispatches every pending message: 1 with *err the socket error that ended the
// drain, or 0 when a handler asked to stop.
int drain(int *err)
{
    char buf[kMsgLen + 1];
    while (receiveMessage(buf) > 0) {
        const int sig = atoi(buf);
        // One number may have several handlers, and they run in turn. The first nonzero answer
        // returns at once: later handlers are not called, and later messages stay in the socket
        // for the next drain.
        for (int i = 0; i < handlerCount; i++)
            if (handlerTable[i].sig == sig && handlerTable[i].handler != nullptr &&
                handlerTable[i].handler(sig) != 0)
                return 0;
    }
    *err = WSAGetLastError();
    return 1;
}

void closeEvent(HANDLE &ev)
{
    if (ev != nullptr) {
        CloseHandle(ev);
        ev = nullptr;
    }
}

HANDLE createNamedEvent(const char *prefix, const char *failure)
{
    char name[64];
    snprintf(name, sizeof name, "%s-%d", prefix, static_cast<int>(GetCurrentProcessId()));
    // A manual-reset event, initially unset: it stays set until ResetEvent, so a signal given
    // before the other thread starts to wait is not lost.
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, name);
    if (ev == nullptr) {
        fprintf(stderr, failure, static_cast<long>(GetLastError()));
        return nullptr;
    }
    // A name taken before us is used only when this account or an administrator made it:
    // another program's event would let it steer or stall the wait.
    if (GetLastError() == ERROR_ALREADY_EXISTS && !isTrustedOwner_(ev)) {
        fprintf(stderr, "CreateEvent %s: the name is held by another account\n", name);
        CloseHandle(ev);
        return nullptr;
    }
    return ev;
}

// One cycle's look at the first handle of the set: whether it has real input.
bool pollFirstHandle(bool *failed)
{
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handleSet->members[0]));
    // The helper's wait may have ended through event0 or another handle, so this one is asked
    // again without waiting. Taking it out of the set tells the caller it was not ready.
    DWORD rc = WaitForSingleObject(h, 0);
    if (rc == WAIT_FAILED) {
        fprintf(stderr, "WaitForSingleObject stdin in thread error %ld\n",
                static_cast<long>(GetLastError()));
        *failed = true;
        return false;
    }
    if (rc == WAIT_TIMEOUT) {
        removeMember(handleSet, handleSet->members[0]);
        return false;
    }
    DWORD pending;
    if (!GetNumberOfConsoleInputEvents(h, &pending)) {
        if (GetLastError() == ERROR_INVALID_HANDLE)
            return true; // not a console: ready is ready
        fprintf(stderr, "GetNumberOfConsoleInputEvents error %ld\n",
                static_cast<long>(GetLastError()));
        *failed = true;
        return false;
    }
    // A console is signalled by any input record, a mouse move or a key release too, so the queue
    // itself must be looked at.
    if (isRealKeyEvent(h))
        return true;
    removeMember(handleSet, handleSet->members[0]);
    return false;
}

// The console-wait thread: one cycle per NTSelect, started by eventX, ended by event0.
unsigned long selectThreadBody(void *)
{
    for (;;) {
        HANDLE waitOn[MAXIMUM_WAIT_OBJECTS];
        DWORD n = 0;
        // event0 takes the first slot, because WaitForMultipleObjects reports the lowest index
        // when several are set. At most MAXIMUM_WAIT_OBJECTS - 1 handles fit behind it; those
        // beyond are not waited on.
        waitOn[n++] = event0;
        for (uint32_t i = 0;
             handleSet != nullptr && i < handleSet->count && n < MAXIMUM_WAIT_OBJECTS; i++)
            waitOn[n++] = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handleSet->members[i]));
        DWORD rc = WaitForMultipleObjects(n, waitOn, FALSE, INFINITE);
        bool failed = false;
        if (threadStop)
            break;
        if (rc == WAIT_FAILED) {
            if (GetLastError() != ERROR_INVALID_HANDLE) {
                fprintf(stderr, "WaitForMultipleObjects error %ld\n",
                        static_cast<long>(GetLastError()));
                break;
            }
            fprintf(stderr, "You should not see this line.\n");
            fprintf(stderr,
                    "numHdl=%d, gR2->fd_count=%d, gHEvent0=%p, gR2->fd_array[0]=%p, "
                    "handle[0]=%p, handle[1]=%p.\n",
                    static_cast<int>(n),
                    handleSet != nullptr ? static_cast<int>(handleSet->count) : 0, event0,
                    n > 1 ? waitOn[1] : nullptr, waitOn[0], n > 1 ? waitOn[1] : nullptr);
            // A handle the system rejects spoils only this cycle: the helper reports no input and
            // goes on to the hand-over.
            stdinReady = 0;
        } else {
            // Index 1 is the first handle of the set. Once the caller has left its select no wake
            // is wanted, as the message would only disturb the next one.
            if (rc == WAIT_OBJECT_0 + 1 && selectRunning)
                sendSignalMsg(0);
            if (handleSet == nullptr || handleSet->count == 0)
                stdinReady = 0;
            else
                stdinReady = pollFirstHandle(&failed) ? 1 : 0;
            if (failed)
                break;
        }
        // stdinReady and the handle set must be final here, since threadEvent lets the caller go
        // on and use them. The helper then parks on eventX until the next call.
        if (!SetEvent(threadEvent)) {
            fprintf(stderr, "SetEvent threadEvent in thread error %ld\n",
                    static_cast<long>(GetLastError()));
            break;
        }
        if (WaitForSingleObject(eventX, INFINITE) == WAIT_FAILED) {
            fprintf(stderr, "WaitForSingleObject eventX in thread error %ld\n",
                    static_cast<long>(GetLastError()));
            break;
        }
        // Tested before the loop comes round, because between calls handleSet still points at the
        // set of a finished call, which may be gone.
        if (threadStop)
            break;
        if (!ResetEvent(eventX)) {
            fprintf(stderr, "ResetEvent eventX in thread error %ld\n",
                    static_cast<long>(GetLastError()));
            break;
        }
    }
    // exitSelectThread: tell a waiting select that there is no one left to wake it.
    threadExited = 1;
    if (!threadStop)
        sendSignalMsg(0);
    return static_cast<unsigned long>(-1);
}

int failNTSelect(const char *format)
{
    fprintf(stderr, format, static_cast<long>(GetLastError()));
    cleanupNTSelect();
    return -1;
}

} // namespace

extern "C" {

int signalBytesPending_(void)
{
    u_long n = 0;
    if (recvEnd == INVALID_SOCKET || ioctlsocket(recvEnd, FIONREAD, &n) != 0)
        return 0;
    return static_cast<int>(n);
}

int registerSignalHandler(int sig, sigMsgHandler handler)
{
    if (handlerCount >= kMaxHandlers) {
        qzerrno = SELECT_TOO_MANY;
        return 0;
    }
    if (!signalActive) {
        uintptr_t pair[2];
        if (socketpair(AF_INET, SOCK_STREAM, 0, pair) != 0) {
            qzerrno = SELECT_PAIR_FAILED;
            return 0;
        }
        // drain reads until the socket would block, so a blocking receive end would hang it after
        // the last message.
        if (io_nonblock_(static_cast<int>(pair[1])) < 0) {
            closesocket(pair[0]);
            closesocket(pair[1]);
            qzerrno = SELECT_PAIR_FAILED;
            return 0;
        }
        sendEnd = pair[0];
        recvEnd = pair[1];
        signalActive = 1;
    }
    handlerTable[handlerCount++] = {sig, handler};
    return 1;
}

int sendSignalMsg(int sig)
{
    char buf[kMsgLen];
    memset(buf, 0, sizeof buf);
    // The number travels as text padded with zero bytes: 15 is two digits and four zeros. snprintf
    // keeps one byte for the terminator, so a number may have at most five characters, sign
    // included.
    snprintf(buf, sizeof buf, "%d", sig);
    if (sendEnd == INVALID_SOCKET || send(sendEnd, buf, kMsgLen, 0) != kMsgLen) {
        errno = sendEnd == INVALID_SOCKET ? WSAENOTSOCK : WSAGetLastError();
        qzerrno = SELECT_SEND_FAILED;
        return 0;
    }
    return 1;
}

int selectWithSignals(int count, qzSockSet *readSet, qzSockSet *writeSet, qzSockSet *exceptSet,
                      struct timeval *timeout)
{
    // The receive end rides in the first set given, so that set needs a free place while signals
    // are active; a full one is passed on without it.
    qzSockSet *first = readSet != nullptr ? readSet : writeSet != nullptr ? writeSet : exceptSet;
    if (signalActive) {
        if (first == nullptr) {
            errno = 0;
            qzerrno = SELECT_NO_SET;
            return -1;
        }
        if (!isMember(first, recvEnd) && first->count < CHAN_SETSIZE)
            first->members[first->count++] = static_cast<uint64_t>(recvEnd);
    }
    int n = select(count, readSet != nullptr ? asFdSet(readSet) : nullptr,
                   writeSet != nullptr ? asFdSet(writeSet) : nullptr,
                   exceptSet != nullptr ? asFdSet(exceptSet) : nullptr, timeout);
    if (n == SOCKET_ERROR) {
        errno = WSAGetLastError();
        qzerrno = SELECT_FAILED;
        return -1;
    }
    if (n <= 0 || !signalActive ||
        !(isMember(readSet, recvEnd) || isMember(writeSet, recvEnd) ||
          isMember(exceptSet, recvEnd)))
        return n;
    int err = 0;
    if (!drain(&err)) {
        qzerrno = SELECT_HANDLER_STOP;
        return -1;
    }
    errno = err;
    if (err != WSAEWOULDBLOCK) {
        qzerrno = SELECT_RECV_FAILED;
        return -1;
    }
    // A handled signal is no failure: recvEnd is removed and not counted, so with one ready socket
    // beside it n is 2 and 1 is returned. With no other socket ready the result is 0, possibly
    // well before the timeout.
    qzerrno = SELECT_SIGNAL_HANDLED;
    errno = WSAEINTR;
    removeMember(first, static_cast<uint64_t>(recvEnd));
    return n - 1;
}

int dispatchSignals(int *status)
{
    int err = 0;
    if (!drain(&err)) {
        *status = -1;
        qzerrno = SELECT_HANDLER_STOP;
        return 0;
    }
    *status = err;
    // Would-block means the pair was emptied. Any other end is a receive failure, which only
    // *status shows, as the result stays 1.
    if (err != WSAEWOULDBLOCK) {
        qzerrno = SELECT_RECV_FAILED;
        *status = -1;
    }
    return 1;
}

void closeSignalSockets(void)
{
    if (sendEnd != INVALID_SOCKET)
        closesocket(sendEnd);
    if (recvEnd != INVALID_SOCKET)
        closesocket(recvEnd);
    sendEnd = recvEnd = INVALID_SOCKET;
    // A later registration makes a new pair; until then selects are plain.
    signalActive = 0;
}

int isRealKeyEvent(HANDLE console)
{
    DWORD pending = 0;
    if (!GetNumberOfConsoleInputEvents(console, &pending)) {
        fprintf(stderr, "isRealKeyEvent: GetNumberOfConsoleInputEvents error %ld.\n",
                static_cast<long>(GetLastError()));
        return 0;
    }
    // Each record is peeked before it is read, so the key that counts stays queued for whoever
    // reads the console: with a focus record, a key release and a pressed letter waiting, two are
    // removed and 1 is returned. Keys without a character, such as arrows, are dropped as well.
    for (DWORD i = 0; i < pending; i++) {
        INPUT_RECORD rec;
        DWORD got = 0;
        if (!PeekConsoleInputA(console, &rec, 1, &got)) {
            fprintf(stderr, "isRealKeyEvent: PeekConsoleInput error %ld\n",
                    static_cast<long>(GetLastError()));
            return 0;
        }
        if (got == 0)
            return 0;
        if (rec.EventType == KEY_EVENT && rec.Event.KeyEvent.bKeyDown &&
            rec.Event.KeyEvent.uChar.AsciiChar != 0)
            return 1;
        if (!ReadConsoleInputA(console, &rec, 1, &got)) {
            fprintf(stderr, "isRealKeyEvent:ReadConsoleInput error %ld\n",
                    static_cast<long>(GetLastError()));
            return 0;
        }
    }
    return 0;
}

int NTSelect(int count, qzSockSet *handles, void *value1, void *value2, qzSockSet *readSet,
             qzSockSet *writeSet, qzSockSet *exceptSet, struct timeval *timeout)
{
    callerValues[0] = value1;
    callerValues[1] = value2;
    selectRunning = 1;
    handleSet = handles;
    if (selectThread == nullptr) {
        event0 = createNamedEvent("event0", "CreateEvent event0 error %ld\n");
        threadEvent = createNamedEvent("threadEvent", "CreateEvent threadEvent error %ld\n");
        eventX = createNamedEvent("eventX", "CreateEvent eventX error %ld\n");
        if (event0 == nullptr || threadEvent == nullptr || eventX == nullptr) {
            closeSelectEvents();
            return -1;
        }
        // A threadStop left set by an earlier cleanupNTSelect would end the new thread after its
        // first wait.
        threadExited = 0;
        threadStop = 0;
        procHandle_t thread = nullptr;
        if (thrdStart_(selectThreadBody, nullptr, nullptr, &thread) != 0) {
            fprintf(stderr, "thrdStart_ error %d, %ld\n", qzerrno,
                    static_cast<long>(GetLastError()));
            closeSelectEvents();
            return -1;
        }
        selectThread = static_cast<HANDLE>(thread);
    } else {
        // event0 and threadEvent must be unset before eventX frees the helper: an event0 still set
        // from the last call would end its wait at once, and an old threadEvent would let this
        // call return before the helper was done.
        if (!ResetEvent(event0))
            return failNTSelect("ResetEvent event0 error %ld\n");
        if (!ResetEvent(threadEvent))
            return failNTSelect("ResetEvent threadEvent error %ld\n");
        if (!SetEvent(eventX))
            return failNTSelect("SetEvent eventX error %ld\n");
    }
    int n = selectWithSignals(count, readSet, writeSet, exceptSet, timeout);
    // Any failure of the select, a handler's stop included, tears everything down, so a handler
    // must be registered again before signals work.
    if (n == -1) {
        fprintf(stderr, "NTSelect failed, LastErr=%ld, errno=%ld, qzerrno=%ld\n",
                static_cast<long>(GetLastError()), static_cast<long>(errno),
                static_cast<long>(qzerrno));
        cleanupNTSelect();
        return -1;
    }
    selectRunning = 0;
    // The select may have ended through a socket or the timeout with the helper still waiting;
    // event0 makes it take its look at the first handle and report.
    if (!SetEvent(event0))
        return failNTSelect("SetEvent event0 error %ld\n");
    if (!threadExited && WaitForSingleObject(threadEvent, INFINITE) == WAIT_FAILED)
        return failNTSelect("WaitForSingleObject threadEvent error %ld\n");
    // Once the helper has ended, stdinReady may stem from an earlier cycle, so only the sockets
    // count.
    return threadExited ? n : n + stdinReady;
}

void closeSelectEvents(void)
{
    closeEvent(event0);
    closeEvent(eventX);
    closeEvent(threadEvent);
}

void cleanupNTSelect(void)
{
    closeSignalSockets();
    if (selectThread != nullptr) {
        // The thread is asked to end, never killed: both of its waits are woken.
        threadStop = 1;
        // threadStop is set before the events because the helper tests it as soon as a wait
        // returns. The events are closed only after the thread has ended, since it waits on them
        // until then.
        if (event0 != nullptr)
            SetEvent(event0);
        if (eventX != nullptr)
            SetEvent(eventX);
        WaitForSingleObject(selectThread, INFINITE);
        CloseHandle(selectThread);
        selectThread = nullptr;
    }
    closeSelectEvents();
}

} // extern "C"
