import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogFooter, DialogTitle } from '@/components/ui/dialog';
import { Empty, EmptyMedia, EmptyTitle } from '@/components/ui/empty';
import { Input } from '@/components/ui/input';
import { InputGroup, InputGroupAddon, InputGroupInput } from '@/components/ui/input-group';
import { Kbd, KbdGroup } from '@/components/ui/kbd';
import { Progress } from '@/components/ui/progress';
import { Separator } from '@/components/ui/separator';
import { Slider } from '@/components/ui/slider';
import { Switch } from '@/components/ui/switch';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '@/components/ui/tabs';
import { Textarea } from '@/components/ui/textarea';
import { ActionFailedAlert } from '@/components/shared/action-failed-alert';
import { Field } from '@/components/shared/field';
import { Panel } from '@/components/shared/panel';
import { SettingsEmptyState } from '@/components/shared/settings-empty-state';
import { SettingsStatusBadge } from '@/components/shared/settings-status-badge';
import { Tile } from '@/components/shared/tile';
import { ToggleRow } from '@/components/shared/toggle-row';
import { Mic } from '@/lib/icons';
import { cleanup, render } from './render';

afterEach(cleanup);

// jsdom has no layout; the slider measures its thumbs.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

function slots(host: ParentNode): string[] {
  return [...host.querySelectorAll('[data-slot]')].map((element) => element.getAttribute('data-slot')!);
}

describe('kit wrappers', () => {
  it('marks each part with its slot name', async () => {
    const host = await render(
      <>
        <Input />
        <Textarea />
        <Separator />
        <Progress value={30} />
        <Switch />
        <Kbd>Ctrl</Kbd>
        <KbdGroup />
        <Alert>
          <AlertTitle>t</AlertTitle>
          <AlertDescription>d</AlertDescription>
        </Alert>
        <Empty>
          <EmptyMedia variant="icon" />
          <EmptyTitle>Nothing yet</EmptyTitle>
        </Empty>
        <InputGroup>
          <InputGroupInput />
          <InputGroupAddon align="inline-end">ms</InputGroupAddon>
        </InputGroup>
        <Tabs defaultValue="a">
          <TabsList>
            <TabsTrigger value="a">A</TabsTrigger>
          </TabsList>
          <TabsContent value="a">a</TabsContent>
        </Tabs>
        <Slider defaultValue={[20, 80]} />
      </>,
    );
    expect(slots(host)).toEqual([
      'input',
      'textarea',
      'separator',
      'progress',
      'progress-indicator',
      'switch',
      'switch-thumb',
      'kbd',
      'kbd-group',
      'alert',
      'alert-title',
      'alert-description',
      'empty',
      'empty-media',
      'empty-title',
      'input-group',
      'input-group-input',
      'input-group-addon',
      'tabs',
      'tabs-list',
      'tabs-trigger',
      'tabs-content',
      'slider',
      'slider-track',
      'slider-range',
      'slider-thumb',
      'slider-thumb',
    ]);
    expect(host.querySelector('[data-slot=alert]')?.getAttribute('role')).toBe('alert');
  });

  it('merges the extra class name after its own, the later utility winning', async () => {
    const host = await render(
      <>
        <Button className="h-12 extra">Save</Button>
        <Button size="sm" variant="outline">
          Cancel
        </Button>
        <Badge variant="good" className="px-4">
          Active
        </Badge>
      </>,
    );
    const [save, cancel] = host.querySelectorAll('button');
    expect(save!.className.split(' ')).toEqual(expect.arrayContaining(['h-12', 'extra', 'px-4', 'bg-bg-ink']));
    expect(save!.className).not.toMatch(/\bh-10\b/);
    expect(cancel!.className.split(' ')).toEqual(expect.arrayContaining(['h-9', 'border-ink/16']));
    const badge = host.querySelector('span')!;
    expect(badge.className).toContain('px-4');
    expect(badge.className).not.toContain('px-2.5');
    expect(badge.className).toContain('text-good');
  });

  it('passes other properties through to the element', async () => {
    const onClick = vi.fn();
    const host = await render(
      <Button type="submit" aria-label="Go" disabled onClick={onClick}>
        Go
      </Button>,
    );
    const button = host.querySelector('button')!;
    expect(button.type).toBe('submit');
    expect(button.getAttribute('aria-label')).toBe('Go');
    expect(button.disabled).toBe(true);
  });

  it('shifts the progress indicator by what is left', async () => {
    const host = await render(
      <>
        <Progress value={30} />
        <Progress value={null} />
      </>,
    );
    const indicators = host.querySelectorAll<HTMLElement>('[data-slot=progress-indicator]');
    expect(indicators[0]!.style.transform).toBe('translateX(-70%)');
    expect(indicators[1]!.style.transform).toBe('translateX(-100%)');
  });

  it('draws one slider thumb per value, and the two ends without any', async () => {
    const host = await render(
      <>
        <Slider value={[40]} />
        <Slider />
      </>,
    );
    const [single, range] = host.querySelectorAll('[data-slot=slider]');
    expect(single!.querySelectorAll('[data-slot=slider-thumb]')).toHaveLength(1);
    expect(range!.querySelectorAll('[data-slot=slider-thumb]')).toHaveLength(2);
  });

  it('opens a dialog with its close button and the footer\'s optional Close', async () => {
    await render(
      <Dialog open>
        <DialogContent>
          <DialogTitle>Clear history?</DialogTitle>
          <DialogFooter showCloseButton />
        </DialogContent>
      </Dialog>,
    );
    const content = document.querySelector('[data-slot=dialog-content]')!;
    expect(content).not.toBeNull();
    expect(document.querySelector('[data-slot=dialog-overlay]')).not.toBeNull();
    const buttons = [...content.querySelectorAll('button')].map((b) => b.textContent);
    expect(buttons).toEqual(['Close', 'Close']);
  });

  it('leaves out the dialog\'s close button when told', async () => {
    await render(
      <Dialog open>
        <DialogContent showCloseButton={false}>
          <DialogTitle>Working</DialogTitle>
        </DialogContent>
      </Dialog>,
    );
    expect(document.querySelector('[data-slot=dialog-content] button')).toBeNull();
  });
});

describe('shared components', () => {
  it('shows only the title above the body of a bare panel', async () => {
    const host = await render(<Panel title="Models">body</Panel>);
    const head = host.querySelector('.panel-head')!;
    expect(head.textContent).toBe('Models');
    expect(head.querySelector('.panel-head-aside')).toBeNull();
    expect(host.querySelector('.panel-body')?.textContent).toBe('body');
    expect(host.querySelector('.panel')?.classList.contains('panel--lead')).toBe(false);
  });

  it('lays out a full panel: eyebrow, title, description, then meta before actions', async () => {
    const host = await render(
      <Panel lead eyebrow="Step 1" title="Models" description="Pick one" meta={<i>meta</i>} actions={<b>act</b>}>
        body
      </Panel>,
    );
    expect(host.querySelector('.panel')?.classList.contains('panel--lead')).toBe(true);
    expect(host.querySelector('.panel-head-copy')?.textContent).toBe('Step 1ModelsPick one');
    expect(host.querySelector('.panel-head-aside')?.innerHTML).toBe('<i>meta</i><b>act</b>');
  });

  it.each([
    [false, false],
    [true, true],
  ])('keeps a tile value whole in its tooltip (wrap %s)', async (wrap, wraps) => {
    const path = '/home/someone/.config/Torvel/models/parakeet-tdt-0.6b-v3-int8/encoder.onnx';
    const host = await render(<Tile label="Model" value={path} wrap={wrap} />);
    const value = host.querySelector('.tile-value')!;
    expect(value.getAttribute('title')).toBe(path);
    expect(value.classList.contains('tile-value--wrap')).toBe(wraps);
  });

  it.each([
    [{ hint: 'Used for new dictations', error: 'Required' }, 'Required', true],
    [{ hint: 'Used for new dictations' }, 'Used for new dictations', false],
    [{ hint: 'Used for new dictations', error: '' }, 'Used for new dictations', false],
  ])('shows a field\'s error instead of its hint: %j', async (props, shown, isAlert) => {
    const host = await render(
      <Field label="Name" controlId="name" {...props}>
        <input id="name" />
      </Field>,
    );
    const below = host.querySelector('.field > p')!;
    expect(host.querySelectorAll('.field > p')).toHaveLength(1);
    expect(below.textContent).toBe(shown);
    expect(below.getAttribute('role') === 'alert').toBe(isAlert);
    expect(host.querySelector('label')?.getAttribute('for')).toBe('name');
  });

  it('names a toggle row\'s switch after its label and reports changes', async () => {
    const onChange = vi.fn();
    const host = await render(
      <ToggleRow label="Play sounds" description="Start and stop" checked={false} onCheckedChange={onChange} />,
    );
    const toggle = host.querySelector<HTMLButtonElement>('[role=switch]')!;
    expect(toggle.getAttribute('aria-label')).toBe('Play sounds');
    await act(async () => toggle.click());
    expect(onChange).toHaveBeenCalledWith(true);
  });

  it('draws a disabled toggle row faded and ignores clicks', async () => {
    const onChange = vi.fn();
    const host = await render(<ToggleRow label="x" checked onCheckedChange={onChange} disabled />);
    expect(host.querySelector('.toggle-row--disabled')).not.toBeNull();
    await act(async () => host.querySelector<HTMLButtonElement>('[role=switch]')!.click());
    expect(onChange).not.toHaveBeenCalled();
  });

  it.each([null, undefined, ''])('takes no room without an error (%j)', async (error) => {
    const host = await render(<ActionFailedAlert error={error} />);
    expect(host.innerHTML).toBe('');
  });

  it('reports a failed action with its text', async () => {
    const host = await render(<ActionFailedAlert error="Disk is full." />);
    const alert = host.querySelector('[role=alert]')!;
    expect(alert.querySelector('[data-slot=alert-title]')?.textContent).toBe('Action failed');
    expect(alert.querySelector('[data-slot=alert-description]')?.textContent).toBe('Disk is full.');
  });

  it.each(['success', 'warning', 'error', 'neutral'] as const)('announces a %s status', async (tone) => {
    const host = await render(<SettingsStatusBadge tone={tone} label="Ready" detail="All set" />);
    const badge = host.querySelector('[role=status]')!;
    expect(badge.classList.contains(`settings-status-badge--${tone}`)).toBe(true);
    expect(badge.textContent).toBe('ReadyAll set');
  });

  it('puts an empty state\'s action on its own row', async () => {
    const host = await render(
      <SettingsEmptyState icon={Mic} title="No microphone" description="Plug one in" action={<button>Retry</button>} />,
    );
    const state = host.querySelector('.settings-empty-state[role=status]')!;
    expect(state.children).toHaveLength(2);
    expect(state.lastElementChild?.textContent).toBe('Retry');
  });
});

describe('tile', () => {
  it('lets a wrapping path break only after its separators', async () => {
    const path = '/home/ada/.config/Torvel/models/parakeet-tdt-0.6b-v3/encoder.int8.onnx';
    const host = await render(<Tile label="Model path" value={path} wrap />);
    const value = host.querySelector('.tile-value--wrap')!;
    expect(value.textContent).toBe(path);
    expect(value.getAttribute('title')).toBe(path);
    // One break opportunity after each separator, none inside a name.
    expect(value.querySelectorAll('wbr')).toHaveLength(path.split('/').length - 1);
    const before = [...value.querySelectorAll('wbr')].map((mark) => mark.previousSibling?.textContent ?? '');
    expect(before.every((text) => text.endsWith('/'))).toBe(true);
  });
});
