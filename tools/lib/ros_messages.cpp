/*
 * Serialises plain message structs into CDR payloads. Each public serialiser creates a writer with
 * the requested byte order, appends the fields and takes the finished bytes from it; small helpers
 * cover the headers, vectors and sequences they share. CDR carries no field names, so the order of
 * the calls is the message layout: swapping, adding or leaving out one makes a reader misinterpret
 * what follows. Fields the structs don't offer, such as most covariances, are still written, as
 * zeros or empty sequences.
 */
#include "ros_messages.hpp"

#include <utility>

namespace vantrel::tools::ros_messages {
namespace {

// This and the helpers below return the writer, so that a call can be followed directly by further
// fields.
CdrWriter& header(CdrWriter& w, const Stamp& s) { return w.header(s.sec, s.nanosec, s.frame_id); }
CdrWriter& vec3(CdrWriter& w, const Vec3& v) { return w.vec3(v.x, v.y, v.z); }
CdrWriter& quat(CdrWriter& w, const Quat& q) { return w.quaternion(q.x, q.y, q.z, q.w); }
// A sequence starts with its number of elements, not of bytes. An empty vector still writes a
// count of zero.
CdrWriter& floats(CdrWriter& w, const std::vector<float>& v) {
  w.length(static_cast<std::uint32_t>(v.size()));
  for (float f : v) w.f32(f);
  return w;
}
CdrWriter& doubles(CdrWriter& w, const std::vector<double>& v) {
  w.length(static_cast<std::uint32_t>(v.size()));
  for (double d : v) w.f64(d);
  return w;
}
CdrWriter& octets(CdrWriter& w, const std::vector<std::uint8_t>& v) {
  w.length(static_cast<std::uint32_t>(v.size()));
  return w.bytes(v);
}

}  // namespace

// Splits the time into whole seconds and the rest: 3'250'000'000 ns gives sec 3 and nanosec
// 250'000'000. Expects `ns` not to be negative, since the remainder goes into an unsigned field.
Stamp stamp_at(std::int64_t ns, std::string frame_id) {
  return {static_cast<std::int32_t>(ns / 1'000'000'000),
          static_cast<std::uint32_t>(ns % 1'000'000'000), std::move(frame_id)};
}

std::vector<std::uint8_t> laser_scan(const LaserScan& m, bool le) {
  CdrWriter w(le);
  header(w, m.header);
  w.f32(m.angle_min).f32(m.angle_max).f32(m.angle_increment).f32(m.time_increment);
  w.f32(m.scan_time).f32(m.range_min).f32(m.range_max);
  // Each sequence has its own count, so intensities may be empty while ranges is not.
  floats(w, m.ranges);
  floats(w, m.intensities);
  return w.take();
}

// `le` sets the byte order of the payload's own numbers, whereas is_bigendian describes the pixels
// and is passed through. The size of the data isn't compared with step and height.
std::vector<std::uint8_t> image(const Image& m, bool le) {
  CdrWriter w(le);
  header(w, m.header);
  w.u32(m.height).u32(m.width).string(m.encoding).u8(m.is_bigendian).u32(m.step);
  octets(w, m.data);
  return w.take();
}

std::vector<std::uint8_t> compressed_image(const CompressedImage& m, bool le) {
  CdrWriter w(le);
  header(w, m.header);
  w.string(m.format);
  octets(w, m.data);
  return w.take();
}

std::vector<std::uint8_t> imu(const Imu& m, bool le) {
  CdrWriter w(le);
  header(w, m.header);
  quat(w, m.orientation);
  // The one settable element and eight zeros make up the 3x3 covariance. The two vectors below are
  // each followed by a whole matrix of nine.
  w.f64(m.orientation_covariance0).zeros_f64(8);
  vec3(w, m.angular_velocity).zeros_f64(9);
  vec3(w, m.linear_acceleration).zeros_f64(9);
  return w.take();
}

// Pose and twist each end in a 6x6 covariance, hence the 36 zeros twice. Those arrays have a fixed
// size, so no count belongs before them.
std::vector<std::uint8_t> odometry(const Odometry& m, bool le) {
  CdrWriter w(le);
  header(w, m.header);
  w.string(m.child_frame_id);
  vec3(w, m.position);
  quat(w, m.orientation).zeros_f64(36);
  vec3(w, m.linear);
  vec3(w, m.angular).zeros_f64(36);
  return w.take();
}

std::vector<std::uint8_t> pose_stamped(const Pose& m, bool le) {
  CdrWriter w(le);
  header(w, m.header);
  vec3(w, m.position);
  quat(w, m.orientation);
  return w.take();
}

std::vector<std::uint8_t> pose_with_covariance_stamped(const Pose& m, bool le) {
  CdrWriter w(le);
  header(w, m.header);
  vec3(w, m.position);
  quat(w, m.orientation).zeros_f64(36);
  return w.take();
}

// There is no header for the whole message; each transform brings its own stamp and parent frame.
std::vector<std::uint8_t> tf_message(const std::vector<Transform>& transforms, bool le) {
  CdrWriter w(le);
  w.length(static_cast<std::uint32_t>(transforms.size()));
  for (const Transform& t : transforms) {
    header(w, t.header);
    w.string(t.child_frame_id);
    vec3(w, t.translation);
    quat(w, t.rotation);
  }
  return w.take();
}

// The message has a bare time without a frame, so sec and nanosec are written directly instead of
// through header().
std::vector<std::uint8_t> log(const Log& m, bool le) {
  CdrWriter w(le);
  w.i32(m.sec).u32(m.nanosec).u8(m.level).string(m.name).string(m.msg).string(m.file);
  w.string(m.function).u32(m.line);
  return w.take();
}

// The four sequences are counted separately, so velocity or effort can be left empty.
std::vector<std::uint8_t> joint_state(const JointState& m, bool le) {
  CdrWriter w(le);
  header(w, m.header);
  w.length(static_cast<std::uint32_t>(m.name.size()));
  for (const auto& n : m.name) w.string(n);
  doubles(w, m.position);
  doubles(w, m.velocity);
  doubles(w, m.effort);
  return w.take();
}

std::vector<std::uint8_t> twist(const Vec3& linear, const Vec3& angular, bool le) {
  CdrWriter w(le);
  vec3(w, linear);
  vec3(w, angular);
  return w.take();
}

std::vector<std::uint8_t> temperature(const Temperature& m, bool le) {
  CdrWriter w(le);
  header(w, m.header);
  w.f64(m.temperature).f64(m.variance);
  return w.take();
}

std::vector<std::uint8_t> detection_2d_array(const Detection2DArray& m, bool le) {
  CdrWriter w(le);
  header(w, m.header);
  w.length(static_cast<std::uint32_t>(m.detections.size()));
  for (const Detection2D& d : m.detections) {
    header(w, m.header);
    w.length(static_cast<std::uint32_t>(d.results.size()));
    for (const Hypothesis& h : d.results) {
      w.string(h.class_id).f64(h.score);
      // Each hypothesis gets a pose at the centre of the box, with z 0, no rotation and a zero
      // covariance.
      w.vec3(d.center_x, d.center_y, 0).quaternion(0, 0, 0, 1).zeros_f64(36);
    }
    // The third value is the rotation of the box, between its centre and its size.
    w.f64(d.center_x).f64(d.center_y).f64(0).f64(d.size_x).f64(d.size_y);
    w.string(d.id);
  }
  return w.take();
}

std::vector<std::uint8_t> joint_trajectory(const JointTrajectory& m, bool le) {
  CdrWriter w(le);
  header(w, m.header);
  w.length(static_cast<std::uint32_t>(m.joint_names.size()));
  for (const auto& n : m.joint_names) w.string(n);
  w.length(static_cast<std::uint32_t>(m.points.size()));
  for (const TrajectoryPoint& p : m.points) {
    doubles(w, p.positions);
    doubles(w, p.velocities);
    // These are the counts of the two sequences the struct doesn't hold. Without them a reader
    // would take the duration below for counts.
    w.length(0).length(0);
    w.i32(p.sec_from_start).u32(p.nanosec_from_start);
  }
  return w.take();
}

}  // namespace vantrel::tools::ros_messages
