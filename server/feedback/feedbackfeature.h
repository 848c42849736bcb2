#pragma once

#include "server/feedback/feedbackstore.h"
#include "server/http/serverfeature.h"

// "/api/feedback" (the feedback form, anonymous or signed in) and "/api/crash-reports" (the crash reporter, which
// has no session).
class FeedbackFeature final : public ServerFeature {
public:
    FeedbackFeature(const Database &db, const Clock &clock) : m_store(db, clock) {}

    std::string name() const override { return "feedback"; }
    std::vector<Migration> migrations() const override;
    void registerRoutes(RouteContext &routes) override;
    void eraseAccount(const std::string &subject) override { m_store.eraseSubject(subject); }

private:
    FeedbackStore m_store;
};
