#pragma once

#include "input/portal_session.h"
#include "input/synthesizer.h"

#include <memory>
#include <vector>

namespace velto {

// Linux input event codes of the pointer buttons, as the portal takes them.
inline constexpr std::int32_t btn_left = 0x110;
inline constexpr std::int32_t btn_right = 0x111;
inline constexpr std::int32_t btn_middle = 0x112;

// The portal requests that carry out each synthesis operation, in order. Pure, so the mapping
// is tested without a bus.
std::vector<PortalCall> portal_calls_for_text(std::string_view text);
std::vector<PortalCall> portal_calls_for_key(NamedKey key);

// Input synthesis through a RemoteDesktop portal session shared by every sink of the agent
// service. Operations are queued on the session in order and carried out by the desktop soon
// after they return: the sink never waits for the bus.
class PortalSynthesizer final : public Synthesizer {
  public:
    explicit PortalSynthesizer(std::shared_ptr<PortalSession> session);

    void move_by(std::int32_t x, std::int32_t y) override;
    void press(MouseButton button) override;
    void release(MouseButton button) override;
    void click(MouseButton button) override;
    void scroll(ScrollAxis axis, std::int32_t lines) override;
    void type_text(std::string_view text) override;
    void click_key(NamedKey key) override;

  private:
    void send(std::initializer_list<PortalCall> calls);

    std::shared_ptr<PortalSession> session_;
};

} // namespace velto
