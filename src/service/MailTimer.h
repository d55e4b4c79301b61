#pragma once

namespace kwx {

class U_Mail;

// The mail queue's clock: at every tick the oldest queued mail is offered to
// the sender, which takes it only while no other mail is being sent. A mail
// stays queued, and is offered again at every tick, until the sender removes
// it. Never yields.
class MailTimer {
public:
    // `mail` must outlive the timer.
    explicit MailTimer(U_Mail &mail) : mail_(mail) {}

    // The tick. A failing queue read raises to the caller (the work timer
    // logs it).
    void tmr_SMTP_Timer();

private:
    U_Mail &mail_;
};

} // namespace kwx
