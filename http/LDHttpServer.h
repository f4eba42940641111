#pragma once

#include "framework/Thread.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <memory>

class HttpRequestHeader;
class HttpResponseHeader;

// Where the file servers listen.
struct CLDWebServerConfiguration {
    quint16 httpPort = 0;
};

// The file servers' port: the first one from 81 up that can be opened on the first address of
// this computer's host name; 81 when the name has no address.
quint16 findFileServerPort();

// Serves the content root to other computers, one handler thread per connection.
class LDHttpServer : public QTcpServer {
public:
    // Listens on `address` at the configured port; a port it cannot bind stays silent.
    LDHttpServer(const CLDWebServerConfiguration& configuration, const QHostAddress& address,
                 const char* listeningText);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    // Goes before the listening base does: every handler is stopped and awaited first.
    TAVO::ThreadGroup handlers_;
};

class LDHttpServerIPv4 : public LDHttpServer {
public:
    explicit LDHttpServerIPv4(const CLDWebServerConfiguration& configuration);
};

class LDHttpServerIPv6 : public LDHttpServer {
public:
    explicit LDHttpServerIPv6(const CLDWebServerConfiguration& configuration);
};

// An accepted socket, closed when this goes away.
class SocketStream {
public:
    explicit SocketStream(int descriptor) : descriptor_(descriptor) {}
    ~SocketStream();
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

// One connection of a file server: requests one after the other while the client keeps it alive.
class SimpleHttpHandler : public TAVO::Thread {
public:
    SimpleHttpHandler(TAVO::ThreadGroup* group, std::unique_ptr<SocketStream> stream);

protected:
    void run() override;

private:
    // > 0 readable, 0 time-out; a negative time-out waits without limit.
    int waitReadable(int seconds);
    // 1 a line ending in LF, 0 a one-second pause, -1 closed, failed or asked to stop.
    int readLine(QByteArray& out);
    // The result of the last readLine; the empty line that ends the head is not kept.
    int readHead(QByteArray& out);
    bool writeHead(const HttpResponseHeader& header);
    bool writeBytes(const QByteArray& data);

    enum class Body { None, Read, Dropped, TooBig };
    Body readBody(const HttpRequestHeader& request, QByteArray& body);
    void sendTooBigPage();
    void serveFile(const HttpRequestHeader& request);

    std::unique_ptr<SocketStream> stream_;
};
