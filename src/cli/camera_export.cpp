/*
 * Turns the camera frames of a mission record into a single HTML page. Control runs one way:
 * run_camera_export_step calls export_camera_to_html, which has build_frame_manifest collect each
 * frame's metadata, has camera_timeline_page render it through fill_template, and hands the
 * finished text to core::write_output_file. The page carries the manifest as a JSON literal inside
 * its script, with sizes, times and encodings but no pixels. The functions share no changing
 * state; the FrameManifest is what passes between them, and a mission without camera frames stops
 * the export before anything is written.
 */
#include "cli/camera_export.hpp"

#include <cstdlib>
#include <iostream>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/format.hpp"
#include "core/html.hpp"
#include "core/logging.hpp"
#include "core/output_file.hpp"
#include "core/time.hpp"

namespace vantrel::cli {
namespace {

// The manifest's fps when the caller gives no rate. The value 30 also stands in k_page_default_fps
// and in the script's BASE_FPS, so a new default has to be set in all three places to stay
// consistent.
constexpr float k_default_fps = 30.0f;
// What the page's meta line shows; the player itself steps at this base rate.
constexpr std::string_view k_page_default_fps = "30";

// The page with four slots: {{name}} (HTML-escaped mission name), {{frames}} (frame count),
// {{last}} (last frame index) and {{manifest}} (the manifest JSON).
constexpr std::string_view k_page_template = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>Vantrel Camera Timeline - {{name}}</title>
    <style>
        * {
            margin: 0;
            padding: 0;
            box-sizing: border-box;
        }

        body {
            font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif;
            background: #1a1a1a;
            color: #e0e0e0;
            padding: 20px;
            min-height: 100vh;
        }

        .container {
            max-width: 1400px;
            margin: 0 auto;
            background: #2a2a2a;
            border-radius: 8px;
            padding: 20px;
            box-shadow: 0 4px 6px rgba(0, 0, 0, 0.3);
        }

        h1 {
            color: #00d4ff;
            margin-bottom: 10px;
            font-size: 24px;
        }

        .meta {
            color: #888;
            font-size: 14px;
            margin-bottom: 15px;
            padding-bottom: 10px;
            border-bottom: 1px solid #444;
        }

        .warning {
            background: #3a2a2a;
            border-left: 4px solid #ff9800;
            padding: 12px;
            margin-bottom: 15px;
            border-radius: 4px;
            font-size: 13px;
        }

        .warning strong {
            color: #ff9800;
        }

        .viewer {
            display: flex;
            flex-direction: column;
            gap: 15px;
        }

        .canvas-container {
            display: flex;
            justify-content: center;
            align-items: center;
            background: #000;
            border-radius: 4px;
            overflow: hidden;
            border: 1px solid #444;
            min-height: 300px;
        }

        .canvas-container img {
            max-width: 100%;
            max-height: 600px;
            object-fit: contain;
            display: block;
        }

        .loading {
            color: #888;
            font-size: 14px;
        }

        .controls {
            display: flex;
            gap: 10px;
            align-items: center;
            flex-wrap: wrap;
            background: #333;
            padding: 15px;
            border-radius: 4px;
        }

        button {
            background: #00d4ff;
            border: none;
            padding: 8px 16px;
            border-radius: 4px;
            cursor: pointer;
            font-weight: 600;
            color: #000;
            transition: background 0.2s;
            font-size: 14px;
        }

        button:hover {
            background: #00e5ff;
        }

        button:disabled {
            background: #666;
            color: #999;
            cursor: not-allowed;
        }

        .speed-control {
            display: flex;
            align-items: center;
            gap: 10px;
        }

        .speed-control label {
            font-size: 14px;
            color: #b0b0b0;
        }

        .speed-control select {
            background: #444;
            border: 1px solid #666;
            color: #e0e0e0;
            padding: 6px 10px;
            border-radius: 4px;
            cursor: pointer;
        }

        .frame-info {
            display: flex;
            justify-content: space-between;
            align-items: center;
            background: #333;
            padding: 12px 15px;
            border-radius: 4px;
            font-size: 14px;
            flex-wrap: wrap;
            gap: 10px;
        }

        .frame-slider {
            flex: 1;
            height: 6px;
            background: #444;
            border-radius: 3px;
            -webkit-appearance: none;
            appearance: none;
            cursor: pointer;
            min-width: 200px;
        }

        .frame-slider::-webkit-slider-thumb {
            -webkit-appearance: none;
            appearance: none;
            width: 16px;
            height: 16px;
            background: #00d4ff;
            border-radius: 50%;
            cursor: pointer;
            border: none;
        }

        .frame-slider::-moz-range-thumb {
            width: 16px;
            height: 16px;
            background: #00d4ff;
            border-radius: 50%;
            cursor: pointer;
            border: none;
        }

        .stats {
            display: grid;
            grid-template-columns: repeat(auto-fit, minmax(140px, 1fr));
            gap: 10px;
            margin-bottom: 15px;
        }

        .stat-item {
            background: #333;
            padding: 10px;
            border-radius: 4px;
            text-align: center;
            font-size: 12px;
        }

        .stat-label {
            color: #888;
            font-size: 11px;
            margin-bottom: 4px;
            text-transform: uppercase;
        }

        .stat-value {
            color: #00d4ff;
            font-weight: 600;
            font-size: 15px;
        }

        .instructions {
            background: #2a3a3a;
            border-left: 4px solid #00d4ff;
            padding: 12px;
            margin-top: 15px;
            border-radius: 4px;
            font-size: 13px;
            line-height: 1.5;
        }

        .instructions strong {
            color: #00d4ff;
        }

        .instructions code {
            background: #1a1a1a;
            padding: 2px 6px;
            border-radius: 3px;
            font-family: 'Courier New', monospace;
            font-size: 12px;
        }
    </style>
</head>
<body>
    <div class="container">
        <h1>🤖 Vantrel Camera Timeline</h1>
        <div class="meta">
            <strong>Mission:</strong> {{name}} |
            <strong>Total Frames:</strong> {{frames}} |
            <strong>Default FPS:</strong> {{fps}}
        </div>

        <div class="warning">
            <strong>⚠️ Setup Required:</strong> To view camera frames, place the mission file
            (<code>mission.bag</code> or <code>mission.db3</code>) in the same directory as this HTML file.
            Then reload this page.
        </div>

        <div class="stats">
            <div class="stat-item">
                <div class="stat-label">Total Frames</div>
                <div class="stat-value" id="totalFrames">{{frames}}</div>
            </div>
            <div class="stat-item">
                <div class="stat-label">Current Frame</div>
                <div class="stat-value"><span id="currentFrame">1</span> / {{frames}}</div>
            </div>
            <div class="stat-item">
                <div class="stat-label">Display Size</div>
                <div class="stat-value" id="displaySize">—</div>
            </div>
            <div class="stat-item">
                <div class="stat-label">Encoding</div>
                <div class="stat-value" id="encodingDisplay">—</div>
            </div>
        </div>

        <div class="viewer">
            <div class="canvas-container">
                <div id="frameContainer">
                    <div class="loading">
                        <p>📁 Waiting for mission file...</p>
                        <p style="color: #666; margin-top: 8px; font-size: 12px;">Ensure mission file is in same directory as this HTML file.</p>
                    </div>
                </div>
            </div>

            <div class="controls">
                <button id="prevBtn">← Previous</button>
                <button id="playBtn">▶ Play</button>
                <button id="nextBtn">Next →</button>
                <button id="firstBtn">⏮ First</button>
                <button id="lastBtn">Last ⏭</button>
                <div class="speed-control">
                    <label for="speedSelect">Speed:</label>
                    <select id="speedSelect">
                        <option value="0.25">0.25x</option>
                        <option value="0.5">0.5x</option>
                        <option value="1" selected>1.0x</option>
                        <option value="1.5">1.5x</option>
                        <option value="2">2.0x</option>
                        <option value="4">4.0x</option>
                    </select>
                </div>
            </div>

            <div class="frame-info">
                <span id="frameTimestamp">—</span>
                <input type="range" id="frameSlider" class="frame-slider" min="0" max="{{last}}" value="0">
                <span id="frameCounter">1 / {{frames}}</span>
            </div>
        </div>

        <div class="instructions">
            <strong>📖 How it works:</strong> This player loads frames on-demand from your mission file.
            No massive video file needed! Only frames you view are loaded into memory.<br>
            <strong>Keyboard:</strong> Space = Play | → ← = Next/Prev | Home/End = First/Last | 1-9 = Speed
        </div>
    </div>

    <script>
        const manifest = {{manifest}};

        const BASE_FPS = 30;
        const MISSION_NAMES = ['mission', 'warehouse', 'exploration', 'test'];
        const MISSION_EXTENSIONS = ['.bag', '.db3'];

        let currentIndex = 0;
        let isPlaying = false;
        let playbackSpeed = 1.0;
        let playInterval = null;
        let missionFile = null;
        let missionSearched = false;

        const frameContainer = document.getElementById('frameContainer');
        const currentFrameEl = document.getElementById('currentFrame');
        const frameCounterEl = document.getElementById('frameCounter');
        const frameTimestampEl = document.getElementById('frameTimestamp');
        const displaySizeEl = document.getElementById('displaySize');
        const encodingEl = document.getElementById('encodingDisplay');
        const slider = document.getElementById('frameSlider');
        const playBtn = document.getElementById('playBtn');
        const speedSelect = document.getElementById('speedSelect');

        function frameCount() {
            return Array.isArray(manifest.frames) ? manifest.frames.length : 0;
        }

        // Frame fields come from the recording, so they only ever go in as text.
        function showMessage(text, detail) {
            const box = document.createElement('div');
            box.className = 'loading';
            const main = document.createElement('p');
            main.textContent = text;
            box.appendChild(main);
            if (detail) {
                const sub = document.createElement('p');
                sub.style.color = '#666';
                sub.style.marginTop = '8px';
                sub.style.fontSize = '12px';
                sub.textContent = detail;
                box.appendChild(sub);
            }
            frameContainer.replaceChildren(box);
        }

        async function findMissionFile() {
            for (const name of MISSION_NAMES) {
                for (const ext of MISSION_EXTENSIONS) {
                    const candidate = name + ext;
                    try {
                        const response = await fetch(candidate, { method: 'HEAD' });
                        if (response.ok) {
                            missionFile = candidate;
                            console.log('✅ Found mission file: ' + candidate);
                            return;
                        }
                    } catch (e) {
                        // An unreachable file is simply not there.
                    }
                }
            }
            console.log('⚠️ No mission file found in directory');
        }

        function updateDisplay() {
            if (!Array.isArray(manifest.frames) || currentIndex >= manifest.frames.length) {
                showMessage('❌ No frames loaded', 'Check browser console for errors');
                return;
            }
            const frame = manifest.frames[currentIndex];
            const total = manifest.frames.length;
            currentFrameEl.textContent = String(currentIndex + 1);
            frameCounterEl.textContent = (currentIndex + 1) + ' / ' + total;
            frameTimestampEl.textContent = frame.timestamp;
            encodingEl.textContent = frame.encoding;
            displaySizeEl.textContent = frame.width + '×' + frame.height + 'px';
            showMessage('📹 Frame ' + (currentIndex + 1) + ' ready to load',
                'Frame dimensions: ' + frame.width + '×' + frame.height + ' | Encoding: ' + frame.encoding);
        }

        function goTo(index) {
            currentIndex = index;
            slider.value = String(index);
            updateDisplay();
        }

        function play() {
            if (!missionFile) {
                showMessage('❌ Mission file not found', 'Place mission.bag in same directory as this HTML file');
                return;
            }
            isPlaying = true;
            playBtn.textContent = '⏸ Pause';
            playInterval = setInterval(() => {
                if (currentIndex < frameCount() - 1) {
                    goTo(currentIndex + 1);
                } else {
                    pause();
                }
            }, 1000 / (BASE_FPS * playbackSpeed));
        }

        function pause() {
            isPlaying = false;
            playBtn.textContent = '▶ Play';
            if (playInterval !== null) {
                clearInterval(playInterval);
                playInterval = null;
            }
        }

        function togglePlay() {
            if (isPlaying) {
                pause();
            } else {
                play();
            }
        }

        function setSpeed(speed) {
            playbackSpeed = speed;
            if (isPlaying) {
                pause();
                play();
            }
        }

        function step(delta) {
            pause();
            const next = currentIndex + delta;
            if (next >= 0 && next < frameCount()) {
                goTo(next);
            }
        }

        function jumpTo(index) {
            pause();
            goTo(index);
        }

        playBtn.addEventListener('click', togglePlay);
        document.getElementById('nextBtn').addEventListener('click', () => step(1));
        document.getElementById('prevBtn').addEventListener('click', () => step(-1));
        document.getElementById('firstBtn').addEventListener('click', () => jumpTo(0));
        document.getElementById('lastBtn').addEventListener('click', () => jumpTo(Math.max(frameCount() - 1, 0)));
        slider.addEventListener('input', () => jumpTo(parseInt(slider.value, 10)));
        speedSelect.addEventListener('change', () => setSpeed(parseFloat(speedSelect.value)));

        document.addEventListener('keydown', (event) => {
            switch (event.code) {
                case 'Space':
                    event.preventDefault();
                    togglePlay();
                    break;
                case 'ArrowRight':
                    step(1);
                    break;
                case 'ArrowLeft':
                    step(-1);
                    break;
                case 'Home':
                    jumpTo(0);
                    break;
                case 'End':
                    jumpTo(Math.max(frameCount() - 1, 0));
                    break;
                default: {
                    const digit = /^Digit([1-9])$/.exec(event.code);
                    if (digit) {
                        setSpeed(parseInt(digit[1], 10) / 10);
                    }
                }
            }
        });

        window.addEventListener('load', async () => {
            await findMissionFile();
            missionSearched = true;
            updateDisplay();
        });
    </script>
</body>
</html>
)PAGE";

// Fills the {{slot}} markers of the template in one pass, so text put into one slot is never
// read again as a marker.
std::string fill_template(std::string_view tmpl,
                          const std::vector<std::pair<std::string_view, std::string>>& slots) {
  // Grows from left to right: each turn of the loop appends the plain text up to the next marker
  // and then the marker's replacement. For "a{{x}}b" with x set to "{{y}}" the result is
  // "a{{y}}b", since the search runs over tmpl and never over this string.
  std::string out;
  out.reserve(tmpl.size() + 4096);
  // Everything in tmpl before pos has already been copied to out. Each full turn of the loop keeps
  // that true, which is what lets the final append copy just the rest.
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    const std::size_t open = tmpl.find("{{", pos);
    if (open == std::string_view::npos) break;
    // The search starts after the opening braces, so {{}} gives an empty key. An opening pair that
    // is never closed ends the loop and is copied as ordinary text.
    const std::size_t close = tmpl.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    // The text between the braces, taken exactly and without trimming. In "ab{{name}}" open is 2
    // and close is 8, so the key starts at 4 and is 8 - 2 - 2 = 4 characters long.
    const std::string_view key = tmpl.substr(open + 2, close - open - 2);
    // Points into the caller's slots, which outlive the call, so a long manifest isn't copied an
    // extra time before it is appended.
    const std::string* value = nullptr;
    for (const auto& [name, text] : slots) {
      // The loop runs on after a match, so if two slots had the same name the later one would win.
      if (name == key) value = &text;
    }
    if (value == nullptr) {
      // An unknown name is no error: the whole marker, braces included, goes out as written
      // together with the text before it.
      out.append(tmpl.substr(pos, close + 2 - pos));
    } else {
      out.append(tmpl.substr(pos, open - pos));
      out.append(*value);
    }
    // Moves past the closing braces on both paths, so each turn makes progress and the loop ends.
    pos = close + 2;
  }
  // Copies what follows the last marker, or the entire template if it has none. When a marker ends
  // the template, pos equals tmpl.size(), for which substr returns an empty view instead of
  // throwing.
  out.append(tmpl.substr(pos));
  return out;
}

// The float's shortest decimal digits as a JSON number; the JSON writer adds ".0" to whole
// values. Going through the decimal text keeps 29.97f from turning into 29.969999313354492.
nlohmann::ordered_json fps_number(float fps) {
  // The text is read back as a double, so 29.97f becomes the double nearest to 29.97, which the
  // writer prints as 29.97 again.
  return nlohmann::ordered_json(std::strtod(core::format_f32(fps).c_str(), nullptr));
}

// Mission texts are not guaranteed UTF-8; the replace handler keeps the writer from throwing and
// shows broken bytes as U+FFFD, as the browser would.
std::string dump_compact(const nlohmann::ordered_json& value) {
  // An indent of -1 puts everything on one line with no spaces between tokens, and manifest_json
  // counts on that when it cuts the last two characters. The false leaves non-ASCII text as UTF-8,
  // the charset the page declares, instead of turning it into escapes.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Appends JSON text with every "<" written \u003c, so no string in it can close the script
// element it sits in. "<" only occurs inside strings in JSON text, so each one can be escaped.
void append_script_safe(std::string& out, std::string_view json) {
  for (char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
}

}  // namespace

// Walks the mission's events once in their stored order and keeps one metadata entry per camera
// frame. Each entry has two positions: index counts camera frames alone, event_index counts all
// events. With events scan, camera, scan, camera the entries are index 0 with event_index 1, and
// index 1 with event_index 3. A mission without camera frames gives an error, so a returned
// manifest has at least one frame.
core::Result<FrameManifest> build_frame_manifest(const core::MissionRecord& mission,
                                                 std::optional<float> frame_rate) {
  FrameManifest manifest;
  for (std::size_t i = 0; i < mission.events.size(); ++i) {
    // The pointer is null when the event holds something other than a camera frame. Such events
    // are skipped, but i still counts them.
    const auto* frame = mission.events[i].get<core::CameraFrame>();
    if (frame == nullptr) continue;
    // The size is read before push_back adds the entry, so the first frame gets index 0 and index
    // equals the position at which the page's script looks the frame up.
    manifest.frames.push_back(FrameMetadata{
        .index = manifest.frames.size(),
        .timestamp = core::format_rfc3339(mission.events[i].timestamp()),
        .width = frame->width,
        .height = frame->height,
        .encoding = frame->encoding,
        .event_index = i,
    });
  }
  if (manifest.frames.empty()) return core::Error{"No camera frames found in mission"};
  manifest.mission_id = mission.id;
  manifest.mission_name = mission.name;
  manifest.total_frames = manifest.frames.size();
  // A given rate is kept as it is, zero included; only a missing one becomes 30.
  manifest.fps = frame_rate.value_or(k_default_fps);
  return manifest;
}

// Builds the JSON in three parts: the head with an empty frame list, the frames joined by commas,
// and the closing brackets. "frames" has to stay the last key of the head, because the list is
// reopened by cutting the end of the text. ordered_json keeps the keys in the order written here,
// where plain nlohmann::json would sort them.
std::string manifest_json(const FrameManifest& manifest) {
  // The frames are written one object at a time and appended, so a long mission never holds a
  // whole JSON tree of its frames next to the text.
  nlohmann::ordered_json head = {{"mission_id", manifest.mission_id},
                                 {"mission_name", manifest.mission_name},
                                 {"total_frames", manifest.total_frames},
                                 {"fps", fps_number(manifest.fps)},
                                 {"frames", nlohmann::ordered_json::array()}};
  std::string out;
  // A size guess that saves repeated growth of the string, not a limit: 600 frames reserve 64 +
  // 600 * 140 = 84064 bytes.
  out.reserve(64 + manifest.frames.size() * 140);
  // The text now ends in "frames":[]}. Escaping "<" can lengthen what comes before but doesn't
  // change these last characters.
  append_script_safe(out, dump_compact(head));
  out.resize(out.size() - 2);  // reopen the empty "frames" list: drop "]}"
  bool first = true;
  for (const auto& f : manifest.frames) {
    // The comma goes before each frame but the first, so none follows the last one, which JSON
    // wouldn't allow.
    if (!first) out += ',';
    first = false;
    // Frames pass through the same escape as the head, since the encoding is text from the
    // recording. The temporary JSON object is gone before the next frame is built.
    append_script_safe(out, dump_compact(nlohmann::ordered_json{{"index", f.index},
                                                                {"timestamp", f.timestamp},
                                                                {"width", f.width},
                                                                {"height", f.height},
                                                                {"encoding", f.encoding},
                                                                {"event_index", f.event_index}}));
  }
  // Puts back the two characters cut above. With no frames, the text is again the head with its
  // empty list.
  out += "]}";
  return out;
}

// Renders the page for a manifest. The counts go into the HTML as text while the script walks the
// frames in the JSON, so total_frames must equal frames.size(), as build_frame_manifest makes it.
// The texts from the mission are escaped in different ways because they land in different places:
// the name is HTML-escaped for the markup, and the JSON has its "<" escaped for the script
// element, where HTML entities would not be decoded.
std::string camera_timeline_page(const FrameManifest& manifest) {
  const std::string frames = std::to_string(manifest.total_frames);
  // The slider's highest value, one below the count because indexes start at 0: 600 frames give
  // 599. A count of zero gives 0, so the subtraction never goes below the first index.
  const std::string last =
      std::to_string(manifest.total_frames == 0 ? 0 : manifest.total_frames - 1);
  // Each name here must match a marker in k_page_template letter for letter, since a marker
  // without a slot stays in the page as written. The fps text comes from the constant and not from
  // manifest.fps, because the script steps at BASE_FPS whatever rate the manifest has.
  return fill_template(k_page_template, {{"name", core::html_escape(manifest.mission_name)},
                                         {"frames", frames},
                                         {"last", last},
                                         {"fps", std::string(k_page_default_fps)},
                                         {"manifest", manifest_json(manifest)}});
}

// Joins the steps: manifest, page, file. A failure to build the manifest or to write the file
// comes back as the returned status. The page is complete in memory before the write begins, so
// memory use grows with the number of frames.
core::Status export_camera_to_html(const core::MissionRecord& mission,
                                   const std::string& output_path,
                                   std::optional<float> frame_rate) {
  auto manifest = build_frame_manifest(mission, frame_rate);
  // Returns before anything is rendered or written, so a file already at output_path is left alone
  // when the mission has no camera frames.
  if (!manifest) return manifest.error();
  return core::write_output_file(output_path, camera_timeline_page(manifest.value()), 0666);
}

// Wraps the export for the command line, with a log line before the work and two lines on standard
// output after it. It passes no frame rate, so the manifest gets the default of 30. On failure it
// hands the error up without printing the success lines.
core::Status run_camera_export_step(const core::MissionRecord& mission,
                                    const std::string& output_path) {
  core::logging::logger("vantrel::cli").info("Exporting camera frames to: {}", output_path);
  auto written = export_camera_to_html(mission, output_path, std::nullopt);
  if (!written) return written.error();
  // Reached only after the write has succeeded. The flush pushes the lines out at once instead of
  // leaving them in the stream's buffer until later output or exit.
  std::cout << "✅ Camera frames exported to: " << output_path << "\n"
            << "📖 Open in browser: open " << output_path << "\n"
            << std::flush;
  return core::ok();
}

}  // namespace vantrel::cli
