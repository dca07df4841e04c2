#include "cli/Progress.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

namespace taviroftp {

namespace {

constexpr int kBarWidth = 30;

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string TwoDigits(std::int64_t n)
{
    return (n < 10 ? "0" : "") + std::to_string(n);
}

} // namespace

std::string FormatBytes(std::int64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes < 0 ? 0 : bytes) + " B";
    static const char* const units[] = { "KiB", "MiB", "GiB", "TiB", "PiB", "EiB" };
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    const int decimals = value < 10.0 ? 2 : value < 100.0 ? 1 : 0;
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, units[unit]);
    return text;
}

std::string FormatDuration(std::int64_t seconds)
{
    if (seconds < 0)
        return "--:--";
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = seconds / 60 % 60;
    const std::string secs = TwoDigits(seconds % 60);
    if (hours > 0)
        return std::to_string(hours) + ":" + TwoDigits(minutes) + ":" + secs;
    return std::to_string(minutes) + ":" + secs;
}

std::string FormatProgress(const ProgressState& state)
{
    const std::int64_t done = state.Done < 0 ? 0 : state.Done;
    const std::int64_t moved = done > state.StartAt ? done - state.StartAt : 0;
    // Bytes per second, 0 until a rate can be told.
    const double rate = state.ElapsedMs > 0 && moved > 0
                          ? static_cast<double>(moved) * 1000.0 / static_cast<double>(state.ElapsedMs)
                          : 0.0;
    const bool stalled = state.IdleMs >= kStalledAfterMs;
    const std::string rateText = stalled    ? "stalled"
                               : rate > 0.0 ? FormatBytes(static_cast<std::int64_t>(rate)) + "/s"
                                            : "-- B/s";
    if (state.Total < 0)
        return FormatBytes(done) + "  " + rateText + "  " + FormatDuration(state.ElapsedMs / 1000);

    const std::int64_t total = state.Total;
    const std::int64_t shown = done > total ? total : done;
    // Per mille; shown * 1000 overflows only for a total beyond 9 PB, where
    // total / 1000 is far from 0.
    const std::int64_t permille = total == 0                ? 1000
                                : shown <= INT64_MAX / 1000 ? shown * 1000 / total
                                                            : shown / (total / 1000);
    const int filled = static_cast<int>(permille * kBarWidth / 1000);
    char head[8];
    std::snprintf(head, sizeof head, "%3d%% ", static_cast<int>(permille / 10));
    const std::int64_t left = rate > 0.0 && !stalled
                                ? static_cast<std::int64_t>(static_cast<double>(total - shown) / rate)
                                : -1;
    return head
         + ("[" + std::string(static_cast<std::size_t>(filled), '#')
            + std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "]  ")
         + FormatBytes(shown) + " of " + FormatBytes(total) + "  " + rateText + "  " + FormatDuration(left) + " left";
}

bool RedrawThrottle::Due(std::int64_t nowMs)
{
    if (m_drawn && nowMs - m_lastMs < kRedrawIntervalMs)
        return false;
    m_drawn = true;
    m_lastMs = nowMs;
    return true;
}

ProgressMeter::ProgressMeter(std::FILE* out)
    : m_out(out)
{
}

void ProgressMeter::Start(std::int64_t total, std::int64_t startAt)
{
    m_total = total;
    m_startAt = startAt;
    m_startMs = NowMs();
    m_moved = 0;
    m_movedAtMs = 0;
    m_throttle = RedrawThrottle();
}

std::int64_t ProgressMeter::ElapsedMs() const
{
    return NowMs() - m_startMs;
}

void ProgressMeter::Update(std::int64_t moved)
{
    const std::int64_t now = ElapsedMs();
    if (moved != m_moved) {
        m_moved = moved;
        m_movedAtMs = now;
    }
    if (m_throttle.Due(now))
        Draw(moved);
}

void ProgressMeter::Finish(std::int64_t moved)
{
    if (moved != m_moved) {
        m_moved = moved;
        m_movedAtMs = ElapsedMs();
    }
    Draw(moved);
    std::fputc('\n', m_out);
    std::fflush(m_out);
    m_drawnWidth = 0;
}

void ProgressMeter::Clear()
{
    if (m_drawnWidth == 0)
        return;
    std::fprintf(m_out, "\r%s\r", std::string(m_drawnWidth, ' ').c_str());
    m_drawnWidth = 0;
}

void ProgressMeter::Draw(std::int64_t moved)
{
    const std::int64_t now = ElapsedMs();
    std::string line = FormatProgress({ m_startAt + moved, m_total, m_startAt, now, now - m_movedAtMs });
    const std::size_t width = line.size();
    if (width < m_drawnWidth)
        line += std::string(m_drawnWidth - width, ' ');
    std::fprintf(m_out, "\r%s", line.c_str());
    std::fflush(m_out);
    m_drawnWidth = width;
}

} // namespace taviroftp
