// A private X display for tests that open real windows: when DISPLAY is not
// set, starts Xvfb on a display number it chooses itself (-displayfd: the
// server reports the number once it accepts clients, so nothing sleeps or
// guesses) and points DISPLAY at it; stops the server again on destruction.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::test
{

class XvfbDisplay final
{
public:
    XvfbDisplay()
    {
        const char* existing = std::getenv("DISPLAY");
        if (existing != nullptr && existing[0] != '\0')
            return;
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        server = ::fork();
        if (server == 0)
        {
            // The server goes with the test process, however that ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (server > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
        {
            std::fprintf(stderr, "XvfbDisplay: Xvfb did not start\n");
            return;
        }
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        internWindowManagerAtoms();
    }

    ~XvfbDisplay()
    {
        if (server <= 0)
            return;
        ::kill(server, SIGTERM);
        int status = 0;
        ::waitpid(server, &status, 0);
        // The display is gone: a later display in the same process starts
        // its own server instead of pointing at this dead one.
        ::unsetenv("DISPLAY");
    }

    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

private:
    /// A bare Xvfb has no window manager, so the hint atoms a window manager
    /// would create do not exist, and the framework's window set-up then
    /// sends property changes naming atom 0 (BadAtom). Creating them first
    /// (through the framework's own libX11) gives the server what a desktop
    /// session has. -noreset keeps them after this client disconnects.
    static void internWindowManagerAtoms()
    {
        void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return;
        using OpenDisplay = void* (*)(const char*);
        using InternAtom = unsigned long (*)(void*, const char*, int);
        using CloseDisplay = int (*)(void*);
        auto open = reinterpret_cast<OpenDisplay>(::dlsym(x11, "XOpenDisplay"));
        auto intern = reinterpret_cast<InternAtom>(::dlsym(x11, "XInternAtom"));
        auto close = reinterpret_cast<CloseDisplay>(::dlsym(x11, "XCloseDisplay"));
        if (open != nullptr && intern != nullptr && close != nullptr)
        {
            if (void* display = open(nullptr))
            {
                for (const char* name :
                     {"WM_CHANGE_STATE", "WM_DELETE_WINDOW", "WM_PROTOCOLS", "WM_STATE",
                      "WM_TAKE_FOCUS", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS",
                      "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_PING", "_NET_WM_STATE",
                      "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE",
                      "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WORKAREA",
                      "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "KWM_WIN_DECORATION", "_WIN_HINTS"})
                    intern(display, name, 0);
                close(display);
            }
        }
        ::dlclose(x11);
    }

    pid_t server = -1;
};

} // namespace vesk::test
