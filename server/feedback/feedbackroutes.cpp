/*
 * Sets up the feature's two tables and its two intake routes. Both handlers validate the JSON
 * body, pass it to the store and answer with the new row's id. Feedback may carry the sender's
 * identity, whereas crash reports are taken without asking for one.
 */
#include "server/feedback/feedbackfeature.h"

#include "server/core/log.h"
#include "server/core/text.h"
#include "server/http/access.h"
#include "server/http/httpserver.h"
#include "server/http/reply.h"
#include "server/http/requestbody.h"
#include "server/http/requestchecks.h"

std::vector<Migration> FeedbackFeature::migrations() const
{
    return {{1,
             R"SQL(
CREATE TABLE IF NOT EXISTS feedback (
    id INTEGER PRIMARY KEY,
    subject TEXT,
    message TEXT NOT NULL,
    contact TEXT,
    app_version TEXT NOT NULL,
    platform TEXT NOT NULL,
    device_info TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS crash_reports (
    id INTEGER PRIMARY KEY,
    report TEXT NOT NULL,
    received_at INTEGER NOT NULL
);
)SQL",
             {}}};
}

void FeedbackFeature::registerRoutes(RouteContext &routes)
{
    const AccessGuard &access = routes.access;

    routes.server.Post("/api/feedback", [this, &access](const httplib::Request &req, httplib::Response &res) {
        const auto who = access.caller(req, res);
        // Bad credentials end the request; sending none is accepted and leaves identity empty.
        if (who.rejected)
            return;
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        FeedbackStore::Feedback feedback;
        // Evaluation stops at the first member that fails, so later checks cannot add a second
        // error to the reply.
        if (!textMember(*body, "message", true, 20000, feedback.message, res) ||
            !textMember(*body, "contact", false, 320, feedback.contact, res) ||
            !textMember(*body, "appVersion", true, 64, feedback.appVersion, res) ||
            !textMember(*body, "platform", true, 32, feedback.platform, res) ||
            !textMember(*body, "deviceInfo", true, 128, feedback.deviceInfo, res))
            return;
        // Trimming comes after the length checks, so surrounding blanks count towards the limits.
        // It must come before the empty check, or a message of blanks would pass.
        feedback.message = trimmed(feedback.message);
        feedback.contact = trimmed(feedback.contact);
        if (feedback.message.empty()) {
            sendError(res, 400, "\"message\" must not be empty");
            return;
        }
        if (who.identity)
            feedback.subject = who.identity->subject;
        const auto id = m_store.addFeedback(feedback);
        // Logs the id and platform but leaves out the message and contact.
        logLine("feedback " + std::to_string(id) + " received from " + feedback.platform);
        sendJson(res, 201, OrderedJson{{"id", id}});
    });

    // The crash reporter has no session: anyone on this machine may deliver a report, but only a JSON object with a
    // text "message", within the global body limit.
    routes.server.Post("/api/crash-reports", [this](const httplib::Request &req, httplib::Response &res) {
        const auto body = jsonObjectBody(req, res);
        if (!body)
            return;
        // Read just to validate it. What gets stored is the whole object, serialised again, so
        // extra members survive but the original spacing does not.
        std::string message;
        if (!textMember(*body, "message", true, 64 * 1024, message, res))
            return;
        const auto id = m_store.addCrashReport(body->dump());
        logLine("crash report " + std::to_string(id) + " received");
        sendJson(res, 202, OrderedJson{{"id", id}});
    });
}
