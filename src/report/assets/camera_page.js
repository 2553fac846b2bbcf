        const manifest = {{manifest}};

        // A long pause in the recording plays as this at most, so playback never seems stuck.
        const MAX_STEP_MS = 5000;
        // Thumbnails get their image only this close to the current frame: a page of thousands of
        // frames then decodes a few dozen at a time.
        const THUMB_WINDOW = 20;

        let cameraFrames = [];  // the selected camera's frames, in time order
        let currentIndex = 0;   // into cameraFrames
        let isPlaying = false;
        let playbackSpeed = 1.0;
        let playTimer = null;

        const frameImage = document.getElementById('frameImage');
        const placeholder = document.getElementById('framePlaceholder');
        const currentFrameEl = document.getElementById('currentFrame');
        const cameraFramesEl = document.getElementById('cameraFrames');
        const frameCounterEl = document.getElementById('frameCounter');
        const frameTimestampEl = document.getElementById('frameTimestamp');
        const frameTopicEl = document.getElementById('frameTopic');
        const displaySizeEl = document.getElementById('displaySize');
        const encodingEl = document.getElementById('encodingDisplay');
        const frameRateEl = document.getElementById('frameRate');
        const slider = document.getElementById('frameSlider');
        const playBtn = document.getElementById('playBtn');
        const speedSelect = document.getElementById('speedSelect');
        const cameraSelect = document.getElementById('cameraSelect');
        const strip = document.getElementById('thumbStrip');

        const allFrames = Array.isArray(manifest.frames) ? manifest.frames : [];
        const cameras = Array.isArray(manifest.cameras) ? manifest.cameras : [];
        let camera = null;  // the selected camera's entry in manifest.cameras

        function frameCount() {
            return cameraFrames.length;
        }

        // What the page carries for a frame: its image as a data URL, or why there is none.
        function stored(frame) {
            const el = document.getElementById('f' + frame.index);
            if (!el) return { error: 'frame is missing from the page' };
            if (el.dataset.src) return { src: el.dataset.src };
            return { error: el.dataset.error || 'frame is missing from the page' };
        }

        // Frame fields come from the recording, so they only ever go in as text.
        function showPlaceholder(text, detail) {
            const main = document.createElement('p');
            main.textContent = text;
            const sub = document.createElement('p');
            sub.className = 'detail';
            sub.textContent = detail;
            placeholder.replaceChildren(main, sub);
            placeholder.hidden = false;
            frameImage.hidden = true;
            frameImage.removeAttribute('src');
        }

        function buildCameraList() {
            const robots = new Map();
            for (const c of cameras) {
              if (!robots.has(c.robot)) robots.set(c.robot, []);
              robots.get(c.robot).push(c.topic);
            }
            for (const [robot, topics] of robots) {
                const group = document.createElement('optgroup');
                group.label = robot;
                for (const topic of topics) {
                    const option = document.createElement('option');
                    option.value = topic;
                    option.textContent = topic;
                    group.appendChild(option);
                }
                cameraSelect.appendChild(group);
            }
        }

        function buildStrip() {
            const thumbs = cameraFrames.map((frame, i) => {
                const img = document.createElement('img');
                img.className = 'thumb';
                img.alt = 'frame ' + (i + 1);
                img.title = frame.timestamp;
                img.addEventListener('click', () => jumpTo(i));
                return img;
            });
            strip.replaceChildren(...thumbs);
        }

        function updateStrip() {
            const thumbs = strip.children;
            for (let i = 0; i < thumbs.length; i++) {
                const thumb = thumbs[i];
                thumb.classList.toggle('current', i === currentIndex);
                const near = Math.abs(i - currentIndex) <= THUMB_WINDOW;
                if (near && !thumb.hasAttribute('src') && !thumb.classList.contains('broken')) {
                    const s = stored(cameraFrames[i]);
                    if (s.src) thumb.src = s.src; else thumb.classList.add('broken');
                } else if (!near && thumb.hasAttribute('src')) {
                    thumb.removeAttribute('src');
                }
            }
            const current = thumbs[currentIndex];
            if (current) {
                strip.scrollLeft = current.offsetLeft - strip.offsetLeft - strip.clientWidth / 2 + current.offsetWidth / 2;
            }
        }

        function updateDisplay() {
            if (currentIndex >= cameraFrames.length) {
              showPlaceholder(
                  'No frames on this page', 'The export found no camera frame to show.');
              return;
            }
            const frame = cameraFrames[currentIndex];
            const total = cameraFrames.length;
            currentFrameEl.textContent = String(currentIndex + 1);
            cameraFramesEl.textContent = String(total);
            frameCounterEl.textContent = (currentIndex + 1) + ' / ' + total;
            frameTimestampEl.textContent = frame.timestamp + ' (+' + Number(frame.offset_s).toFixed(3) + ' s)';
            frameTopicEl.textContent = frame.robot + ' · ' + frame.topic;
            encodingEl.textContent = frame.encoding || '—';
            displaySizeEl.textContent = frame.width > 0 ? frame.width + '×' + frame.height + 'px' : '—';
            const s = stored(frame);
            if (s.src) {
                placeholder.hidden = true;
                frameImage.hidden = false;
                frameImage.src = s.src;
            } else if (camera && camera.problem) {
              showPlaceholder('No frame of this camera can be shown', camera.problem);
            } else {
              showPlaceholder('Frame ' + (currentIndex + 1) + ' cannot be shown', s.error);
            }
            updateStrip();
        }

        function goTo(index) {
            currentIndex = index;
            slider.value = String(index);
            updateDisplay();
        }

        function selectCamera(topic) {
            pause();
            cameraFrames = allFrames.filter((f) => f.topic === topic);
            camera = cameras.find((c) => c.topic === topic) || null;
            frameRateEl.textContent = camera && camera.rate ? camera.rate : '—';
            slider.max = String(Math.max(cameraFrames.length - 1, 0));
            buildStrip();
            goTo(0);
        }

        // The wait before the next frame: the recorded time between the two, scaled by the speed.
        function stepDelay(from, to) {
            const seconds = Number(cameraFrames[to].offset_s) - Number(cameraFrames[from].offset_s);
            return Math.min(Math.max(seconds, 0) * 1000 / playbackSpeed, MAX_STEP_MS);
        }

        function scheduleNext() {
            if (currentIndex >= frameCount() - 1) {
                pause();
                return;
            }
            playTimer = setTimeout(() => {
                playTimer = null;
                if (!isPlaying) return;
                goTo(currentIndex + 1);
                scheduleNext();
            }, stepDelay(currentIndex, currentIndex + 1));
        }

        function play() {
            isPlaying = true;
            playBtn.textContent = '⏸ Pause';
            scheduleNext();
        }

        function pause() {
            isPlaying = false;
            playBtn.textContent = '▶ Play';
            if (playTimer !== null) {
                clearTimeout(playTimer);
                playTimer = null;
            }
        }

        function togglePlay() {
            if (isPlaying) {
                pause();
            } else {
                play();
            }
        }

        // The selector always shows the speed in use: a speed set by a key that the list lacks is
        // added to it in order.
        function showSpeed(speed) {
            let option = [...speedSelect.options].find((o) => parseFloat(o.value) === speed);
            if (!option) {
                option = document.createElement('option');
                option.value = String(speed);
                option.textContent = `${speed}x`;
                const after = [...speedSelect.options].find((o) => parseFloat(o.value) > speed);
                speedSelect.insertBefore(option, after || null);
            }
            speedSelect.value = option.value;
        }

        function setSpeed(speed) {
            playbackSpeed = speed;
            showSpeed(speed);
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
        cameraSelect.addEventListener('change', () => selectCamera(cameraSelect.value));

        document.addEventListener('keydown', (event) => {
            if (event.target === cameraSelect || event.target === speedSelect) return;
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

        buildCameraList();
        if (cameraSelect.value) {
            selectCamera(cameraSelect.value);
        } else {
            updateDisplay();
        }
