#pragma once

#include "framework/Thread.h"

#include <QTcpServer>

namespace TAVO {
class Application;
}

// The RMX endpoint: one command per connection, each connection on a thread of its own.
class Listener : public QTcpServer {
public:
    Listener(TAVO::Application* application, quint16 port);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    TAVO::Application* application_;
};

class Connection : public TAVO::Thread {
public:
    Connection(TAVO::Application* application, qintptr socketDescriptor);

protected:
    void run() override;

private:
    TAVO::Application* application_;
    qintptr socketDescriptor_;
};
