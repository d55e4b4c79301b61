/*
 * Passes the queue's next mail to the sender; an empty file name means nothing to send.
 */
#include "service/MailTimer.h"

#include "notify/U_Mail.h"

namespace kwx {

void MailTimer::tmr_SMTP_Timer()
{
    QString mailIndex;
    const QString fileName = mail_.toGetFileName(mailIndex);
    if (!fileName.isEmpty())
        mail_.toSendMail(mailIndex, fileName);
}

} // namespace kwx
