// Load generator for the RMX endpoint: round trips per second of one small command over
// loopback, each round trip on a connection of its own as peers do, and the server's resident
// memory and thread count before and after the load.
//
//   rmx_load [path-to-ScoutSvc] [seconds-per-run]

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The forked server's process id and the port it reported on its standard output.
struct Server {
    pid_t pid = -1;
    int port = 0;
};

Server startServer(const std::string& program) {
    // mkdtemp replaces the Xs in place, so the name must be a writable array.
    char dir[] = "/tmp/rmxloadXXXXXX";
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        std::exit(1);
    }
    const std::string copy = std::string(dir) + "/ScoutSvc";
    // The server is run from a copy in the fresh directory.
    std::system(("cp '" + program + "' '" + copy + "'").c_str());
    int out[2];
    if (pipe(out) != 0)
        std::exit(1);
    Server server;
    server.pid = fork();
    // In the child, standard output goes to the pipe and the read end is closed; 127 is the exit
    // status if exec fails.
    if (server.pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(copy.c_str(), copy.c_str(), "-e", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    const std::string marker = "Listening incomming requests on port: ";
    // Reads until the marker line is complete up to its newline, so atoi sees all the port's
    // digits; end of output before that ends the benchmark with 1.
    while (server.port == 0) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            std::fprintf(stderr, "server did not start:\n%s\n", text.c_str());
            std::exit(1);
        }
        text.append(buffer, size_t(n));
        const auto at = text.find(marker);
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            server.port = std::atoi(text.c_str() + at + marker.size());
    }
    // Keep draining the log so the server never blocks on a full pipe.
    std::thread([fd = out[0]] {
        // The detached thread ends only when read returns zero or fails, as when the server closes
        // its output.
        char sink[4096];
        while (read(fd, sink, sizeof sink) > 0) {
        }
    }).detach();
    return server;
}

// One request on a new connection with Nagle's algorithm off; true only for a 200 status whose
// answer is exactly header plus Content-Length long.
bool roundTrip(int port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    size_t expected = std::string::npos;
    // expected starts at npos, so the loop reads until the header arrives; if it never does, the
    // size cannot equal expected and the call fails.
    while (answer.size() < expected) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, size_t(n));
        const auto headEnd = answer.find("\r\n\r\n");
        if (expected == std::string::npos && headEnd != std::string::npos) {
            const auto field = answer.find("Content-Length:");
            expected = headEnd + 4 + std::strtoul(answer.c_str() + field + 15, nullptr, 10);
        }
    }
    close(fd);
    return answer.rfind("HTTP/1.1 200 OK", 0) == 0 && answer.size() == expected;
}

// The rest of the first /proc/<pid>/status line that starts with key, leading whitespace included,
// or "?" when there is none.
std::string status(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            return line.substr(std::strlen(key));
    }
    return "?";
}

void report(pid_t pid, const char* when) {
    std::printf("%-22s VmRSS:%s  Threads:%s\n", when, status(pid, "VmRSS:").c_str(),
                status(pid, "Threads:").c_str());
}

void load(int port, int clients, int seconds) {
    const std::string body = "<RMXRequest command=\"LPBenchPing\"/>";
    const std::string request =
        "GET /LPBenchPing HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    std::atomic<bool> stop{false};
    std::atomic<long> done{0}, failed{0};
    std::vector<std::thread> threads;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < clients; ++i) {
        // Each client keeps looping until stop is set, counting every round trip as done or
        // failed.
        threads.emplace_back([&] {
            while (!stop)
                (roundTrip(port, request) ? done : failed)++;
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& t : threads)
        t.join();
    // The elapsed time includes joining the threads, so the rate is over slightly more than the
    // requested seconds.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("%2d clients: %8.0f round trips/s (%ld ok, %ld failed, %.1f s)\n", clients,
                double(done) / elapsed, long(done), long(failed), elapsed);
}

} // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 1 ? argv[1] : SCOUTSVC_PATH;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    // Ignoring SIGPIPE keeps a connection closed by the server from killing the benchmark.
    signal(SIGPIPE, SIG_IGN);
    const Server server = startServer(program);
    // One idle second lets the server settle before the baseline figures.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    report(server.pid, "before load:");
    // Runs first with 1 client, then with 32, each for the given number of seconds.
    for (int clients : {1, 32})
        load(server.port, clients, seconds);
    report(server.pid, "right after load:");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    report(server.pid, "3 s after load:");
    kill(server.pid, SIGTERM);
    int code = 0;
    // The server is reaped after SIGTERM; its exit status is read, but the benchmark returns 0
    // regardless.
    waitpid(server.pid, &code, 0);
    return 0;
}
