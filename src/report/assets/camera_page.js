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
