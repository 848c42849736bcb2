/*
 * Inserts feedback and crash reports, stamped with the injected clock's milliseconds, and returns
 * the new row ids.
 */
#include "server/feedback/feedbackstore.h"

#include "server/core/clock.h"
#include "server/core/database.h"

std::int64_t FeedbackStore::addFeedback(const Feedback &feedback) const
{
    // An empty contact is stored as NULL.
    m_db.prepare("INSERT INTO feedback (subject, message, contact, app_version, platform, device_info, created_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bind(1, feedback.subject)
        .bind(2, feedback.message)
        .bind(3, feedback.contact.empty() ? std::nullopt : std::optional<std::string>(feedback.contact))
        .bind(4, feedback.appVersion)
        .bind(5, feedback.platform)
        .bind(6, feedback.deviceInfo)
        .bind(7, m_clock.nowMs())
        .run();
    // Must directly follow the insert, as another insert on this connection would change the id.
    return m_db.lastInsertId();
}

std::int64_t FeedbackStore::addCrashReport(const std::string &report) const
{
    m_db.prepare("INSERT INTO crash_reports (report, received_at) VALUES (?, ?)")
        .bind(1, report)
        .bind(2, m_clock.nowMs())
        .run();
    return m_db.lastInsertId();
}

void FeedbackStore::eraseSubject(const std::string &subject) const
{
    // Anonymous rows have a NULL subject, which equals nothing in SQL, so they stay.
    m_db.prepare("DELETE FROM feedback WHERE subject = ?").bind(1, subject).run();
}
