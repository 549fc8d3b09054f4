/*
 * Reads a password from one source, chosen in this order: the first line of a file, a prompt at
 * the controlling terminal with echo turned off, or the VEK_PASSWORD variable. Each source has its
 * own rule for an empty answer. Every result is then held to at most 127 bytes with no NUL byte.
 * On failure `error` is set and false returned; with no source chosen the password is empty and
 * the call succeeds.
 */
#include "cli/password.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "cli/text_file.h"

namespace vekcli {

namespace {

bool AskAtTerminal(const char* prompt, std::string* answer) {
    // The terminal itself is opened, so the prompt works with stdin and stdout redirected; without
    // a terminal this returns false and the caller reports that there is none.
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) return false;
    struct termios saved, quiet;
    // When the terminal's settings cannot be read, echo stays on and the answer is read as typed.
    bool echoOff = tcgetattr(tty, &saved) == 0;
    if (echoOff) {
        quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    ssize_t ignored = write(tty, prompt, strlen(prompt));
    (void)ignored;
    answer->clear();
    char c;
    bool ok = false;
    // The answer ends at a newline; end of input or a read error before one returns false,
    // whatever was typed.
    while (read(tty, &c, 1) == 1) {
        if (c == '\n') {
            ok = true;
            break;
        }
        answer->push_back(c);
    }
    if (echoOff) tcsetattr(tty, TCSAFLUSH, &saved);
    ignored = write(tty, "\n", 1);
    close(tty);
    // A CR typed before the newline is dropped.
    if (!answer->empty() && answer->back() == '\r') answer->pop_back();
    return ok;
}

}  // namespace

bool ReadPassword(const PasswordSource& source, bool confirm, std::string* password, std::string* error) {
    password->clear();
    if (!source.file.empty()) {
        std::string text;
        if (!ReadTextFile(source.file, &text)) {
            *error = "cannot read the password file " + source.file + " (" + strerror(errno) + ")";
            return false;
        }
        // A file without a newline gives its whole text as the password; a CRLF ending then loses
        // its CR on the next line.
        size_t end = text.find('\n');
        *password = text.substr(0, end);
        if (!password->empty() && password->back() == '\r') password->pop_back();
        if (password->empty()) {
            *error = "the password file " + source.file + " starts with an empty line";
            return false;
        }
    } else if (source.prompt) {
        if (!AskAtTerminal("Password: ", password)) {
            *error = "no terminal to ask the password at";
            return false;
        }
        if (password->empty()) {
            *error = "the password is empty";
            return false;
        }
        if (confirm) {
            std::string again;
            if (!AskAtTerminal("Repeat the password: ", &again) || again != *password) {
                // When the repeat fails, the first answer is overwritten with NULs before it is
                // dropped.
                password->assign(password->size(), '\0');
                password->clear();
                *error = "the passwords differ";
                return false;
            }
        }
    } else if (source.environment) {
        const char* fromEnvironment = getenv("VEK_PASSWORD");
        if (fromEnvironment) *password = fromEnvironment;
        // Without `required`, an unset or empty variable is accepted and the password stays empty.
        if (source.required && password->empty()) {
            *error = "--password-env: VEK_PASSWORD is not set or empty";
            return false;
        }
    }
    // The length and NUL checks run after every source, the environment included.
    if (password->size() > 127) {
        *error = "the password is longer than 127 bytes";
        return false;
    }
    if (password->find('\0') != std::string::npos) {
        *error = "the password holds a NUL character";
        return false;
    }
    return true;
}

}  // namespace vekcli
