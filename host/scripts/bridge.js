// Runs in the launcher's script world before any page script: wraps the channel's object into a
// frozen object with exactly the two operations, each returning a promise.
(function () {
    "use strict";
    if (typeof qt === "undefined" || !qt.webChannelTransport) return;
    new QWebChannel(qt.webChannelTransport, function (channel) {
        var api = channel.objects.api;
        // launch_client returns a request number at once; its answer comes later by a signal, which
        // may even arrive before that number does.
        var waiting = new Map(), early = new Map();
        api.launch_answered.connect(function (request, answer) {
            var resolve = waiting.get(request);
            if (resolve) {
                waiting.delete(request);
                resolve(answer);
            } else {
                early.set(request, answer);
            }
        });
        window.vornHost = Object.freeze({
            launch_client: function (token, baseUri) {
                return new Promise(function (resolve) {
                    api.launch_client(String(token == null ? "" : token), String(baseUri == null ? "" : baseUri),
                        function (request) {
                            if (early.has(request)) {
                                resolve(early.get(request));
                                early.delete(request);
                            } else {
                                waiting.set(request, resolve);
                            }
                        });
                });
            },
            close_window: function () {
                return new Promise(function (resolve) { api.close_window(resolve); });
            }
        });
    });
})();
